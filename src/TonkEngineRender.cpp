// Offline renders on the GUI thread: the active idea to a WAV file or to the page, and every idea's mix,
// loops and notes as WAV and Standard MIDI Files.
#include "TonkEngine.h"

#include "Base64.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopRecorder.h"
#include "Metronome.h"
#include "MidiWriter.h"
#include "NativeInterfaces.h"
#include "PcmConverter.h"
#include "Platform.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "TonkEngineRender.h"
#include "Transport.h"
#include "WaveFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
// The render loops process whole blocks of this many frames and write only what is still missing
// from the last one: 1000 frames take two blocks, of which 512 and then 488 frames are written.
constexpr int kBlockFrames = 512;

// The list is returned by value and shares ownership, so the loops stay alive while a caller walks
// it, even if the idea drops one meanwhile. The idea must not be null.
std::vector<std::shared_ptr<Loop>> loopsOf(Idea* idea)
{
    return idea->loops();
}

// Longest loop of the list, low 32 bits compared as unsigned.
uint32_t longestLoopFrames(const std::vector<std::shared_ptr<Loop>>& loops)
{
    // An empty list gives 0. Callers clamp the result to INT32_MAX before they pass it on as an
    // int, since a larger value would turn negative.
    uint32_t longest = 0;
    for (const std::shared_ptr<Loop>& loop : loops)
        longest = std::max(longest, static_cast<uint32_t>(loop->numFrames()));
    return longest;
}

std::string ideaName(Idea* idea)
{
    return idea->name();
}

// The list is copied under the collection's lock but used after its release. The pointers own
// nothing, so no idea may be deleted while a caller still works through them.
std::vector<Idea*> ideasOf(IdeaCollection* collection)
{
    std::lock_guard<std::recursive_mutex> lock(collection->m_mutex);
    return std::vector<Idea*>(collection->begin(), collection->end());
}

// Last step of a file written through ReplacingFile. A failure is reported here with the path, so
// callers only fold the false into their own result.
bool commitOrReport(ReplacingFile& file)
{
    if (file.commit())
        return true;
    fprintf(stderr, "Failed to write %s.\n", file.path().c_str());
    return false;
}
} // namespace

namespace
{
// Length of the valid UTF-8 character at text[i], or 0 when the bytes there are none.
size_t utf8CharLength(const std::string& text, size_t i)
{
    // Read as unsigned, because a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t code;
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, and lead bytes
    // above 0xF4 because they would pass U+10FFFF. The masks keep the payload bits of the lead
    // byte.
    if (c >= 0xC2 && c <= 0xDF)
        length = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, code = c & 0x07;
    else
        return 0;
    // A character cut off by the end of the text counts as invalid, which also keeps the loop
    // below inside the string.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length; its first two entries only fill the places of lengths 0 and
    // 1. E0 80 80 decodes to 0, which is below the 0x800 that three bytes need, so it is refused.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}
} // namespace

std::string validUtf8(const std::string& text)
{
    std::string out;
    // The loop header advances nothing: a valid character moves i by its length, any other byte by
    // one.
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = utf8CharLength(text, i);
        if (length > 0)
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // A byte of another encoding is read as Latin-1, the likeliest one.
        const unsigned char c = static_cast<unsigned char>(text[i++]);
        // Only bytes from 0x80 up get here, as ASCII has length 1 above, so two output bytes are
        // enough: 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string safeFileNameComponent(const std::string& rawName)
{
    // Made valid first, so that the length cut further down can rely on whole UTF-8 characters.
    const std::string name = validUtf8(rawName);
    std::string out;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char c = name[i];
        unsigned char u = static_cast<unsigned char>(c);
        // Testing byte by byte cannot split a character: every byte of a multi-byte UTF-8
        // character is 0x80 or higher and matches none of these.
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            out += '_';
        else
            out += c;
    }
    // No component of dots only, and no ".." anywhere, so nothing can climb out of the folder.
    size_t pos;
    // Each pass shortens the text by one byte, so the loop ends. The search restarts from the
    // front each time: "...." becomes "_.." and then "__".
    while ((pos = out.find("..")) != std::string::npos)
        out.replace(pos, 2, "_");
    if (out.size() > MAX_FILE_NAME_BASE)
    {
        // If a three-byte character occupies bytes 198 to 200, out[200] is a continuation byte, so
        // cut steps back to 198 and the whole character goes. Reading out[cut] is in range because
        // the text is longer than the limit.
        size_t cut = MAX_FILE_NAME_BASE;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        out.resize(cut);
    }
    // After the replacement above, a single "." is the only name made of dots that can be left.
    if (out.empty() || out == ".")
        out = "Idea";
    // The temporary files' names are never an idea's.
    if (isReplacementTempName(out))
        out[0] = '_';
    return out;
}

// Earlier ideas keep their names and later ones give way. For "X" and "X.wav", the first reserves
// X, X.wav and X.mid; the second finds its folder name X.wav taken and becomes "X.wav (2)".
std::vector<std::string> exportFileNames(const std::vector<std::string>& ideaNames)
{
    std::vector<std::string> result;
    std::set<std::string> used;
    auto names = [](const std::string& base) {
        return std::array<std::string, 3>{base, base + ".wav", base + ".mid"};
    };
    // A base is usable only if all three of its names are unused; testing the base alone would
    // miss a clash between one idea's folder and another's file.
    auto isFree = [&](const std::string& base)
    {
        for (const std::string& n : names(base))
            if (used.count(n))
                return false;
        return true;
    };
    for (const std::string& ideaName : ideaNames)
    {
        std::string base = safeFileNameComponent(ideaName);
        std::string name = base;
        // Each candidate is built from the unchanged base, so a third "Song" becomes "Song (3)"
        // and not "Song (2) (3)".
        for (int n = 2; !isFree(name); ++n)
            name = base + " (" + std::to_string(n) + ")";
        for (const std::string& n : names(name))
            used.insert(n);
        result.push_back(name);
    }
    return result;
}

std::vector<std::pair<Idea*, std::string>> exportedIdeas(IdeaCollection* collection)
{
    std::vector<Idea*> ideas;
    std::vector<std::string> names;
    for (Idea* idea : ideasOf(collection))
    {
        // Ideas without loops are dropped before naming, so they cannot take a name from an idea
        // that is written.
        if (loopsOf(idea).empty())
            continue;
        ideas.push_back(idea);
        names.push_back(ideaName(idea));
    }
    // One base comes back for each name, in the same order, so index i joins an idea to its base.
    std::vector<std::string> bases = exportFileNames(names);
    std::vector<std::pair<Idea*, std::string>> result;
    for (size_t i = 0; i < ideas.size(); ++i)
        result.emplace_back(ideas[i], bases[i]);
    return result;
}

std::string loopFileNumber(const std::string& fileName)
{
    static const std::string prefix = "loop";
    static const std::string suffix = ".wav";
    // The length must be greater than prefix and suffix together, so at least one character is
    // left between them: "loop.wav" is refused.
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        !endsWith(fileName, suffix))
        return std::string();
    const std::string digits =
        fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    // A number of zeros only gives "0" rather than an empty text, because isLoopFileName takes
    // empty to mean no match. "loop007.wav" gives "7" and "loop00.wav" gives "0". The digits stay
    // text, so a long number cannot overflow.
    const size_t nonZero = digits.find_first_not_of('0');
    return nonZero == std::string::npos ? std::string("0") : digits.substr(nonZero);
}

bool isLoopFileName(const std::string& name)
{
    return !loopFileNumber(name).empty();
}

// Only the times are compared. The sort that uses this is stable, so events with equal times keep
// the order they had in the loop's list.
bool isEventEarlier(const TimedMidiEvent& a, const TimedMidiEvent& b)
{
    return a.first < b.first;
}

// Puts the song aside for a render that pulls audio on the calling thread. Every call needs a
// matching endRender, and calls must not nest: there is one set of saved fields, which a second
// call would overwrite with the render's own state.
void TonkEngine::beginRender()
{
    m_iRenderSavedPosition = m_pTransport->position();
    m_bRenderSavedPlaying = m_pTransport->isPlaying();
    // Read before setPlaying below, which disarms it; read later, the armed state would be lost.
    m_iRenderSavedSyncRecord = m_pTransport->syncRecord();
    m_bRendering.store(true, std::memory_order_relaxed);
    m_pTransport->setPosition(0);
    m_pTransport->setPlaying(true, true);
    // Everything that follows the transport starts with it, not from where it stood before the render.
    m_pIdeaCollection->setPosition(0);
    m_pMetronome->setPosition(0);
    // The audio manager and the audio device may each be null; endRender repeats the same tests,
    // so the input device is restored only if it was saved here.
    if (m_pAudioManager)
    {
        m_iRenderSavedInputDevice = m_pAudioManager->inputDevice();
        m_pAudioManager->setInputDevice(-1);
    }
    if (m_pAudioDevice)
        m_pAudioDevice->close();
}

// The transport is restored and the rendering flag cleared before the device opens, so live
// playback resumes with the song's own state instead of the render's.
void TonkEngine::endRender()
{
    m_pTransport->setPosition(m_iRenderSavedPosition);
    m_pTransport->setPlaying(m_bRenderSavedPlaying, true);
    // Starting the render disarmed synchronised recording; an armed take stays armed.
    if (m_iRenderSavedSyncRecord == 1)
        m_pTransport->setSyncRecord(1);
    m_bRendering.store(false, std::memory_order_relaxed);
    if (m_pAudioDevice)
        m_pAudioDevice->open();
    if (m_pAudioManager)
        m_pAudioManager->setInputDevice(m_iRenderSavedInputDevice);
}

// Takes the dither choice from the engine. The snapshot export passes its own choice down to
// renderBlockWith instead, so that path does not read this member.
void TonkEngine::renderBlock(PlaybackEngine* source, float* scratch, int numFrames, short* out, float gain)
{
    renderBlockWith(source, scratch, numFrames, out, gain, m_bRenderDither);
}

void TonkEngine::renderBlockWith(PlaybackEngine* source, float* scratch, int numFrames, short* out,
                                 float gain, bool dither)
{
    source->process(scratch, static_cast<unsigned int>(numFrames));
    // Both buffers must hold numFrames times TONK_FRAMESIZE samples. The gain is applied in place,
    // before the conversion to 16 bits.
    const int numSamples = numFrames * TONK_FRAMESIZE;
    for (int i = 0; i < numSamples; ++i)
        scratch[i] *= gain;
    if (!dither)
    {
        convertFloatToInt16(scratch, out, numSamples);
        return;
    }
    // A fresh dither for every block keeps renders reproducible.
    TriangularDither triangular;
    convertFloatToInt16(scratch, out, numSamples, triangular);
}

bool TonkEngine::writeWav(FILE* file, PlaybackEngine* source, int numFrames, float gain)
{
    return writeWavWith(file, source, numFrames, gain, m_bRenderDither);
}

// Writes the header and then the samples block by block, stopping at the first short write. The
// file stays open; it belongs to the caller.
bool TonkEngine::writeWavWith(FILE* file, PlaybackEngine* source, int numFrames, float gain, bool dither)
{
    // Zero frames are allowed and give a file with a header only.
    if (!file || numFrames < 0)
        return false;
    const int64_t maxFrames = WaveHeaderWriter::maxFrames(2, 16);
    // The length is cut before the header is built, because the header states the length ahead of
    // the samples and the two have to agree.
    if (numFrames > maxFrames)
    {
        fprintf(stderr,
                "Render of %d frames passes the 4 GiB limit of the WAV format; it ends at %lld frames.\n",
                numFrames, static_cast<long long>(maxFrames));
        numFrames = static_cast<int>(maxFrames);
    }
    WaveHeaderWriter header(2, TONK_SAMPLE_RATE, 16, numFrames);
    char headerBytes[512];
    int headerSize = header.read(headerBytes, sizeof(headerBytes));
    // If the header cannot be written in full, ok is false and the loop below does not run.
    bool ok =
        fwrite(headerBytes, 1, static_cast<size_t>(headerSize), file) == static_cast<size_t>(headerSize);

    float* scratch = tonkAlignedAllocArray<float>(kBlockFrames * TONK_FRAMESIZE);
    short* out = tonkAlignedAllocArray<short>(kBlockFrames * TONK_FRAMESIZE);
    printf("Rendering %d frames...\n", numFrames);
    int missing = numFrames;
    while (missing > 0 && ok)
    {
        // Loops and ideas add into the scratch buffer.
        std::memset(scratch, 0, sizeof(float) * kBlockFrames * TONK_FRAMESIZE);
        renderBlockWith(source, scratch, kBlockFrames, out, gain, dither);
        int frames = std::min(missing, kBlockFrames);
        // One element is a whole frame, so fwrite returns frames and can be compared with the
        // frames asked for.
        ok = fwrite(out, sizeof(short) * TONK_FRAMESIZE, static_cast<size_t>(frames), file) ==
             static_cast<size_t>(frames);
        missing -= frames;
    }
    // A failed write ends the loop through ok rather than by returning, so the buffers are freed
    // on that path too.
    tonkAlignedFree(scratch);
    tonkAlignedFree(out);
    return ok;
}

// All refusals come before beginRender, so those early returns leave the song as it was and owe no
// endRender.
bool TonkEngine::renderToWav(FILE* file)
{
    if (m_pIdeaCollection->numIdeas() == 0)
    {
        fprintf(stderr, "Error: No idea to render. Make an first idea!\n");
        return false;
    }
    Idea* idea = m_pIdeaCollection->activeIdea();
    if (!idea)
    {
        fprintf(stderr, "Error: No idea to render. Make an idea and activate it first!\n");
        return false;
    }
    std::vector<std::shared_ptr<Loop>> loops = loopsOf(idea);
    if (loops.empty())
    {
        fprintf(stderr, "Error: No loop to render. Make a loop in the first idea!\n");
        return false;
    }
    beginRender();
    uint32_t numFrames = longestLoopFrames(loops);
    m_pTransport->setPosition(0);
    // The engine itself is the source at full gain, unlike the idea exports, which pull from the
    // idea or loop directly at half gain.
    bool ok = writeWav(file, this, static_cast<int>(std::min<uint32_t>(numFrames, INT32_MAX)), 1.0f);
    endRender();
    return ok;
}

bool TonkEngine::renderToWavFile(const std::string& path)
{
    ReplacingFile file(path);
    if (!file.file())
    {
        fprintf(stderr, "Failed to open %s for writing.\n", path.c_str());
        return false;
    }
    // After a failed render the file is not committed; renderToWav has already printed the reason.
    if (!renderToWav(file.file()))
        return false;
    return commitOrReport(file);
}

void TonkEngine::renderToJs()
{
    printf("Rendering to JS...\n");
    // What is heard is the active idea: the render lasts as long as its longest loop.
    int numFrames = m_pLoopRecorder->lengthFrames();
    if (Idea* idea = m_pIdeaCollection->activeIdea())
    {
        std::vector<std::shared_ptr<Loop>> loops = loopsOf(idea);
        if (!loops.empty())
            numFrames = static_cast<int>(std::min<uint32_t>(longestLoopFrames(loops), INT32_MAX));
    }
    // With no active idea, or one without loops, the loop recorder's length is still in use here;
    // a negative one is treated as nothing to render.
    if (numFrames < 0)
        numFrames = 0;
    // Left before beginRender, so a render without a page does not interrupt the song.
    if (!m_pJsBridge)
    {
        printf("No page to render to.\n");
        return;
    }

    WaveHeaderWriter header(2, TONK_SAMPLE_RATE, 16, numFrames);
    unsigned char headerBytes[512];
    int headerSize = header.read(reinterpret_cast<char*>(headerBytes), sizeof(headerBytes));
    // The page receives the header as the first data message, then one message for each block,
    // then the end message.
    m_pJsBridge->sendToJs("{ \"wave\" : { \"data\" : \"" + base64Encode(headerBytes, headerSize) + "\" } }");

    beginRender();
    float* scratch = tonkAlignedAllocArray<float>(kBlockFrames * TONK_FRAMESIZE);
    short* out = tonkAlignedAllocArray<short>(kBlockFrames * TONK_FRAMESIZE);
    printf("Rendering %d frames...\n", numFrames);
    int missing = numFrames;
    while (missing > 0)
    {
        renderBlock(this, scratch, kBlockFrames, out, 1.0f);
        int frames = std::min(missing, kBlockFrames);
        // Each block is encoded by itself and may end in base64 padding, so the page has to decode
        // the messages one by one and join the bytes, not the texts.
        std::string chunk = base64Encode(reinterpret_cast<const unsigned char*>(out),
                                         frames * TONK_FRAMESIZE * static_cast<int>(sizeof(short)));
        m_pJsBridge->sendToJs("{ \"wave\" : { \"data\" : \"" + chunk + "\" } }");
        missing -= frames;
    }
    tonkAlignedFree(scratch);
    tonkAlignedFree(out);
    endRender();
    // Sent once the song is restored, and also after a render of zero frames.
    m_pJsBridge->sendToJs("{ \"wave\" : { \"end\" : true } }");
}

// Renders the song's own ideas, which moves their positions and needs the transport, so it runs
// between beginRender and endRender.
bool TonkEngine::renderIdeasToWav(std::string folder)
{
    beginRender();
    const bool ok = renderExportToWav(folder, exportedIdeas(m_pIdeaCollection), m_bRenderDither);
    endRender();
    return ok;
}

// The copies in the snapshot are rendered without beginRender, so the song's transport and the
// audio device are left alone. The snapshot's copyAudio has to have run before.
bool TonkEngine::renderIdeasToWav(const std::string& folder, const ExportSnapshot& snapshot, bool dither)
{
    return renderExportToWav(folder, snapshot.ideas(), dither);
}

// Writes one mix file and one loop folder for each idea. A failure is remembered in ok and the
// work goes on with the next idea, so one bad path does not cost the others their files.
bool TonkEngine::renderExportToWav(const std::string& folder, const ExportList& ideas, bool dither)
{
    removeLeftoverReplacements(folder);
    bool ok = true;
    for (const auto& [idea, base] : ideas)
    {
        std::string path = folder + "/" + base + ".wav";
        ReplacingFile file(path);
        if (!file.file())
        {
            fprintf(stderr, "Failed to open %s for writing.\n", path.c_str());
            ok = false;
            continue;
        }
        uint32_t numFrames = longestLoopFrames(loopsOf(idea));
        // Rewound so that the mix starts at the beginning of the idea, wherever it stood before.
        idea->setPosition(0);
        writeWavWith(file.file(), idea, static_cast<int>(std::min<uint32_t>(numFrames, INT32_MAX)), 0.5f,
                     dither);
        if (!commitOrReport(file))
        {
            ok = false;
            continue;
        }
        // Built beside the old folder and swapped in whole, so loops removed since the last export go.
        // Anything else that someone put into the folder stays in it.
        ReplacingFolder loopFolder(folder + "/" + base, [](const std::string& entry, EntryKind kind)
                                   { return kind == EntryKind::File && isLoopFileName(entry); });
        if (!loopFolder.isOpen())
        {
            fprintf(stderr, "Failed to open %s for writing.\n", loopFolder.path().c_str());
            ok = false;
            continue;
        }
        bool loopsOk = renderLoopsToWavWith(loopFolder.buildPath(), idea, dither);
        // The folder is committed only if every loop file in it was written. The message below is
        // limited to a failed commit, because the loop renderer reports its own failures.
        if (!loopsOk || !loopFolder.commit())
        {
            if (loopsOk)
                fprintf(stderr, "Failed to write %s.\n", loopFolder.path().c_str());
            ok = false;
        }
    }
    return ok;
}

bool TonkEngine::renderLoopsToWavWith(const std::string& folder, Idea* idea, bool dither)
{
    if (!idea)
        return false;
    bool ok = true;
    std::vector<std::shared_ptr<Loop>> loops = loopsOf(idea);
    for (size_t i = 0; i < loops.size(); ++i)
    {
        Loop* loop = loops[i].get();
        // A muted loop is opened for the length of its render so that its file holds sound; its
        // own mute state is put back below, also when the file could not be opened.
        bool wasMuted = loop->isMuted();
        loop->setMute(false, true);
        // The index is the loop's place in the idea, the same order in which the MIDI export
        // writes its tracks.
        std::string path = folder + "/loop" + std::to_string(i) + ".wav";
        ReplacingFile file(path);
        if (!file.file())
        {
            fprintf(stderr, "Failed to open %s for writing.\n", path.c_str());
            ok = false;
        }
        else
        {
            // From its start, so the loops of a re-opened bundle stay in phase. A play-once loop has
            // stopped after the idea's render; its file still holds all of it.
            const bool wasPlaying = loop->isPlaying();
            loop->setPlaying(true);
            loop->setPlayPosOffset(0);
            // Each loop is written at its own length, not at that of the idea's longest loop.
            uint32_t frames = static_cast<uint32_t>(loop->numFrames());
            writeWavWith(file.file(), loop, static_cast<int>(std::min<uint32_t>(frames, INT32_MAX)), 0.5f,
                         dither);
            loop->setPlaying(wasPlaying);
            // The commit stands first in the expression so that it runs even when an earlier loop
            // has failed.
            ok = commitOrReport(file) && ok;
        }
        loop->setMute(wasMuted, true);
    }
    return ok;
}

// Only notes and lengths are read and nothing is played, so this needs no beginRender.
bool TonkEngine::writeIdeasToMidi(std::string folder)
{
    return writeExportToMidi(folder, exportedIdeas(m_pIdeaCollection), m_pTransport->bpm());
}

// Uses the tempo caught with the snapshot, so a later tempo change in the song does not reach the
// files.
bool TonkEngine::writeIdeasToMidi(const std::string& folder, const ExportSnapshot& snapshot)
{
    return writeExportToMidi(folder, snapshot.ideas(), snapshot.tempo());
}

bool TonkEngine::writeExportToMidi(const std::string& folder, const ExportList& ideas, float tempo)
{
    removeLeftoverReplacements(folder);
    bool ok = true;
    for (const auto& [idea, base] : ideas)
    {
        std::vector<std::shared_ptr<Loop>> loops = loopsOf(idea);
        std::string path = folder + "/" + base + ".mid";
        MidiWriter writer;
        if (writer.open(path) != 0)
        {
            fprintf(stderr, "Failed to open %s for writing.\n", path.c_str());
            ok = false;
            continue;
        }
        int64_t longest = 0;
        for (const std::shared_ptr<Loop>& loop : loops)
            longest = std::max(longest, loop->numFrames());
        for (const std::shared_ptr<Loop>& loop : loops)
        {
            int64_t length = loop->numFrames();
            // A loop without length has no time to put notes in; it still gets its (empty) track,
            // so track i stays the notes of loop<i>.wav when the bundle is opened again.
            if (length <= 0)
            {
                writer.writeTrack(tempo, TimedMidiEventList(), 0.0, 1);
                continue;
            }
            double seconds = loop->lengthSeconds();
            // Whole repetitions only: with a longest loop of 96000 frames, one of 40000 is written
            // twice and the remaining 16000 frames get no notes.
            int repetitions = static_cast<int>(std::max<int64_t>(1, longest / length));
            // A copy, so sorting leaves the loop's own list in its order.
            TimedMidiEventList notes = loop->notes();
            std::stable_sort(notes.begin(), notes.end(), isEventEarlier);
            for (const TimedMidiEvent& event : notes)
                printf("%lld %d\n", static_cast<long long>(event.first), event.second.m_data1);
            writer.writeTrack(tempo, notes, seconds, repetitions);
        }
        if (writer.close() != 0)
        {
            fprintf(stderr, "Failed to write %s.\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

// Attempts 0, 1 and 2 prepare the copies with the collection unlocked; from attempt 3 on the lock
// is held from the listing to the end of the state copy.
ExportSnapshot::ExportSnapshot(IdeaCollection* collection, float tempo) : m_fTempo(tempo)
{
    // The audio thread waits for the collection's lock: everything that allocates is done before it is
    // taken. Should the song keep changing meanwhile, the copies are made under it after all.
    for (int attempt = 0; !catchSong(collection, attempt >= 3); ++attempt)
    {
    }
}

// Works in four steps: list the ideas, build empty copies with reserved room, lock again to check
// that nothing changed and copy the state, then join the copies and name them. A change found in
// the third step fails the whole try.
bool ExportSnapshot::catchSong(IdeaCollection* collection, bool underLock)
{
    // Clears what a failed earlier try left behind.
    m_ideas.clear();
    m_exported.clear();
    m_loops.clear();
    std::vector<Idea*> originals;
    // Room for one more than counted, so an idea added between the count and the lock still fits.
    // With more than that, the check below gives up rather than allocate under the lock.
    originals.reserve(static_cast<size_t>(collection->numIdeas()) + 1);
    std::unique_lock<std::recursive_mutex> listing(collection->m_mutex);
    if (!underLock && collection->size() > originals.capacity())
        return false;
    originals.assign(collection->begin(), collection->end());
    if (!underLock)
        listing.unlock();

    // Empty copies with room for what the state copy puts into them.
    struct Caught
    {
        Idea* original;
        // Stays null for an idea without loops, which the later steps take as the sign to skip it.
        std::unique_ptr<Idea> copy;
        std::vector<std::shared_ptr<Loop>> loops;
        std::vector<std::shared_ptr<Loop>> fading;
    };
    std::vector<Caught> caught(originals.size());
    for (size_t i = 0; i < originals.size(); ++i)
    {
        Caught& c = caught[i];
        c.original = originals[i];
        size_t nameLength = 0;
        {
            std::lock_guard<std::recursive_mutex> ideaLock(c.original->m_mutex);
            c.loops.assign(c.original->begin(), c.original->end());
            c.fading = c.original->m_fadingLoops;
            nameLength = c.original->m_name.size();
        }
        // Such an idea keeps its entry in caught, so a loop added to it before the state copy is
        // still noticed.
        if (c.loops.empty())
            continue;
        c.copy = std::make_unique<Idea>(static_cast<LoopPool*>(nullptr));
        // Reserved here so that assigning the name under the lock needs no allocation.
        c.copy->m_name.reserve(nameLength);
        for (const std::shared_ptr<Loop>& loop : c.loops)
            copyLoop(loop);
        // Loops removed a moment ago still fade out in the idea's mix.
        for (const std::shared_ptr<Loop>& loop : c.fading)
            copyLoop(loop);
    }

    {
        // With underLock this thread already holds the mutex through listing; it is recursive, so
        // locking it again does not block.
        std::lock_guard<std::recursive_mutex> lock(collection->m_mutex);
        // The order counts as well as the members: an idea added, removed or moved since the
        // listing makes the try fail.
        if (!std::equal(collection->begin(), collection->end(), originals.begin(), originals.end()))
            return false;
        for (Caught& c : caught)
        {
            std::lock_guard<std::recursive_mutex> ideaLock(c.original->m_mutex);
            if (!std::equal(c.original->begin(), c.original->end(), c.loops.begin(), c.loops.end()) ||
                c.original->m_fadingLoops != c.fading)
                return false;
            if (!c.copy)
                continue;
            // The idea was renamed meanwhile to something longer than the reserved room; the next
            // try reserves for the new length.
            if (!underLock && c.original->m_name.size() > c.copy->m_name.capacity())
                return false;
            c.copy->m_name = c.original->m_name;
            c.copy->m_bMute = c.original->m_bMute;
            *c.copy->m_pFade = *c.original->m_pFade;
        }
        // Goes through the distinct loops, so one shared by several ideas has its state copied
        // once.
        for (const auto& [original, copy] : m_loops)
            if (!original->copyStateInto(*copy, underLock))
                return false;
    }
    // Released before the joining and naming below, which allocate but touch only the copies and
    // the lists caught earlier.
    if (listing.owns_lock())
        listing.unlock();

    std::vector<std::string> names;
    for (Caught& c : caught)
    {
        if (!c.copy)
            continue;
        // Added in the original order, so loop i of the copy matches loop i of the song's idea and
        // the file numbers agree.
        for (const std::shared_ptr<Loop>& loop : c.loops)
            c.copy->addLoop(copyOf(loop.get()));
        for (const std::shared_ptr<Loop>& loop : c.fading)
            c.copy->m_fadingLoops.push_back(copyOf(loop.get()));
        names.push_back(c.copy->m_name);
        m_ideas.push_back(std::move(c.copy));
    }
    const std::vector<std::string> bases = exportFileNames(names);
    // These pointers are owned by m_ideas and stay valid as long as the snapshot lives.
    for (size_t i = 0; i < m_ideas.size(); ++i)
        m_exported.emplace_back(m_ideas[i].get(), bases[i]);
    return true;
}

// Defined here because destroying the unique_ptr members needs the complete Idea type, which the
// header only declares.
ExportSnapshot::~ExportSnapshot() = default;

std::shared_ptr<Loop> ExportSnapshot::copyLoop(const std::shared_ptr<Loop>& loop)
{
    // Loops are matched by identity, not content, so two ideas that hold the same loop get the
    // same copy.
    for (const auto& [original, copy] : m_loops)
        if (original == loop)
            return copy;
    auto copy = std::make_shared<Loop>();
    loop->reserveCopy(*copy);
    m_loops.emplace_back(loop, copy);
    return copy;
}

bool ExportSnapshot::copyAudio()
{
    bool ok = true;
    // The fill stands before ok in the expression, so the remaining loops are still filled after
    // one has failed.
    for (const auto& [original, copy] : m_loops)
        ok = original->fillCopiedAudio(*copy) && ok;
    return ok;
}

std::shared_ptr<Loop> ExportSnapshot::copyOf(const Loop* loop) const
{
    for (const auto& [original, copy] : m_loops)
        if (original.get() == loop)
            return copy;
    return nullptr;
}
