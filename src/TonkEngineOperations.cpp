// Whole-engine operations on the GUI thread: committing takes, drum loops, tempo and instruments.
#include "TonkEngine.h"

#include "DrumLoopCollection.h"
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Project.h"
#include "Sample.h"
#include "StringUtils.h"
#include "Transport.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Frames rendered per re-timing step.
constexpr int kRetimeBlockFrames = 128;
// A re-timed drum loop longer than this (about three minutes) is refused rather than allocated.
constexpr int64_t kMaxRetimedFrames = int64_t(1) << 23;

// The leading decimal integer of a word, as the drum-loop file names carry it; 0 without digits.
long leadingInteger(const std::string& word)
{
    // Parsing stops at the first character that is not a digit, so "120bpm" gives 120. A minus
    // sign is accepted, which is why the caller also checks for values below 1.
    return std::strtol(word.c_str(), nullptr, 10);
}
} // namespace

bool TonkEngine::isValidTempo(double bpm)
{
    return std::isfinite(bpm) && bpm >= TONK_MIN_BPM && bpm <= TONK_MAX_BPM;
}

Idea* TonkEngine::activeIdeaForNewLoop()
{
    // Only an empty collection gets a new idea. When ideas exist but none is active, the result is
    // null and every caller gives up, rather than placing the loop in an idea the user did not
    // choose.
    if (m_pIdeaCollection->numIdeas() == 0)
        m_pIdeaCollection->addIdea(new Idea(m_pLoopPool));
    Idea* idea = m_pIdeaCollection->activeIdea();
    if (!idea)
        printf("No idea is active: the loop is not added.\n");
    return idea;
}

void TonkEngine::createLoopFromLoopRecorder()
{
    // The idea is looked up before the take is handed over. In the other order, a missing idea
    // would cost the user the take, as the recorder would already have moved on to a fresh tape.
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return;
    // Buffer, position, notes and beats of one take, handed over together: the recorder goes on with a
    // fresh tape, and the take is copied into the loop from a tape the audio thread no longer writes.
    LoopRecorder::Take take;
    if (!m_pLoopRecorder->handOverTake(take))
    {
        printf("The loop recorder changed its length while its take was read; nothing is committed.\n");
        return;
    }
    std::shared_ptr<Loop> loop = m_pLoopPool->createLoop();
    loop->setAudio(take.audio, take.frames, take.position);
    // The handover makes this function the owner of the take's buffer, so it is released here,
    // after setAudio() has copied from it.
    tonkAlignedFree(take.audio);
    loop->setNotes(take.notes);
    loop->setNumBeats(take.beats);
    idea->addLoop(loop);
    m_pProject->setModified(true);
}

void TonkEngine::createLoopFromFreestyleTempoDetector()
{
    std::shared_ptr<Loop> fitted = m_pFreestyleTempoDetector->loop();
    if (!fitted || !m_pFreestyleTempoDetector->isFitted() || fitted->numFrames() <= 0)
    {
        printf("No fitted free recording to commit.\n");
        return;
    }
    m_pFreestyleTempoDetector->suspend();
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return;

    // The idea gets its own copy: later free takes reuse the detector's loop. It is read in slices, so
    // the audio thread, which plays the fitted loop, never waits long for its lock.
    std::vector<float> audio;
    int64_t positionSamples = 0;
    TimedMidiEventList notes;
    int beats = 0;
    fitted->snapshot(audio, positionSamples, notes, beats);
    const int64_t lengthFrames = static_cast<int64_t>(audio.size()) / 2;
    // An empty snapshot is caught here because the length was checked before the copy was made,
    // and the loop can change in between.
    if (lengthFrames <= 0)
    {
        printf("The fitted free recording changed while it was read; nothing is committed.\n");
        return;
    }
    // setAudio() takes the length in frames but the position in samples, while the transport,
    // metronome and recorder positions are in frames. A position of 88200 samples is therefore
    // passed on as 44100 frames.
    const int64_t positionFrames = positionSamples / 2;
    std::shared_ptr<Loop> loop = m_pLoopPool->createLoop();
    loop->setAudio(audio.data(), lengthFrames, positionSamples);
    loop->setNotes(notes);
    loop->setNumBeats(beats);
    loop->setPlaying(true);
    loop->setPlayMode(Loop::Repeat);
    idea->addLoop(loop);

    float bpm = m_pFreestyleTempoDetector->bpm();
    // An unusable tempo does not undo the commit: the loop is already in the idea, and only the
    // tempo and position changes are left out.
    if (!isValidTempo(bpm))
    {
        printf("Ignoring the detected tempo %g: outside %g..%g bpm.\n", bpm, TONK_MIN_BPM, TONK_MAX_BPM);
    }
    else
    {
        // The project keeps the tempo it will be saved with.
        m_pProject->setBpm(bpm);
        m_pMetronome->setTempo(bpm);
        // The beat length comes from the loop itself rather than from the rounded bpm, so the
        // click does not drift against it. A loop of 176400 frames with 8 beats gives 22050 frames
        // per beat. A beat count of 0 would divide by zero.
        if (beats > 0)
            m_pMetronome->setFramesPerBeat(static_cast<double>(lengthFrames) / beats);
        m_pMetronome->setPosition(positionFrames);
        m_pTransport->setTempo(bpm);
        m_pTransport->setPosition(positionFrames);

        m_pLoopRecorder->setTempo(bpm, false);
        // The recorder keeps its own beat count, not the take's: it is read before setLength() and
        // written back afterwards. The length is passed in samples, hence the factor of 2.
        int oldBeats = m_pLoopRecorder->numBeats();
        printf("old loop recorder num beats:%d\n", oldBeats);
        m_pLoopRecorder->setLength(2 * lengthFrames);
        m_pLoopRecorder->setNumBeats(oldBeats);
        m_pLoopRecorder->setPlayPosition(positionFrames);
    }
    m_pProject->setModified(true);
}

void TonkEngine::loadDrumLoopByName(const char* fileName)
{
    if (!fileName)
        return;
    std::string name(fileName);
    // Only the collection's own files: page text joined onto the folder could name any file.
    const DrumLoop* drumLoop = m_pDrumLoopCollection->findByFileName(name);
    if (!drumLoop || !drumLoop->isValid())
    {
        printf("Not a drum loop of the collection: %s\n", name.c_str());
        return;
    }
    // The file name carries the tempo and the beat count as its first two words: "90 16 funk.wav"
    // means 90 bpm and 16 beats. With fewer than two words both become 0 and the name is refused.
    std::vector<std::string> words;
    tokenize(name, words, " ");
    long bpm = words.size() >= 2 ? leadingInteger(words[0]) : 0;
    long beats = words.size() >= 2 ? leadingInteger(words[1]) : 0;
    if (bpm <= 0 || beats <= 0 || bpm > 100000 || beats > 100000)
    {
        printf("Drum loop name without a positive tempo and beat count: %s\n", name.c_str());
        return;
    }

    // A refused name leaves the current drum loop loaded, since the old sample is dropped only
    // from here on. If the new file then proves to hold no audio, no drum loop is loaded.
    delete m_pDrumLoopSample;
    m_pDrumLoopSample = nullptr;
    // Forgetting the placed loop leaves it in its idea, so a later tempo change adds the new drum
    // loop beside it instead of replacing it.
    m_placedDrumLoop.reset();
    std::string path = m_pDrumLoopCollection->folder() + "/" + name;
    Sample* sample = new Sample(path);
    if (!sample->isLoaded() || sample->numFrames() <= 0)
    {
        printf("Drum loop holds no audio: %s\n", path.c_str());
        delete sample;
        return;
    }
    m_pDrumLoopSample = sample;
    m_fDrumLoopBpm = static_cast<float>(bpm);
    m_fDrumLoopBeats = static_cast<float>(beats);
}

void TonkEngine::loadDrumLoopByIndex(int index)
{
    const DrumLoop* drumLoop = m_pDrumLoopCollection->at(index);
    if (!drumLoop)
    {
        printf("No drum loop with index %d\n", index);
        return;
    }
    // Going through the name keeps the validity check and the parsing of tempo and beats in one
    // place.
    std::string name = drumLoop->file_name;
    loadDrumLoopByName(name.c_str());
}

void TonkEngine::playDrumLoop()
{
    if (!m_pDrumLoopSample)
        return;
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return;
    std::shared_ptr<Loop> loop = m_pLoopPool->createLoop();
    loop->setAudio(m_pDrumLoopSample->data(), m_pDrumLoopSample->numSamples() / 2, 0);
    idea->addLoop(loop);
    // Remembered so that the next re-timing can take this loop out again. The weak pointer does
    // not keep the loop alive once its other owners let go.
    m_placedDrumLoop = loop;
    m_pTransport->setPosition(0);
}

void TonkEngine::removePlacedDrumLoop(Idea* idea)
{
    std::shared_ptr<Loop> placed = m_placedDrumLoop.lock();
    // The link is cut even when nothing is removed, so a loop that is no longer in this idea is
    // not looked for again.
    m_placedDrumLoop.reset();
    if (!idea || !placed)
        return;
    if (idea->containsLoop(placed))
        idea->removeLoop(placed, true);
}

void TonkEngine::stopDrumLoop()
{
    removePlacedDrumLoop(m_pIdeaCollection->activeIdea());
    m_pIdeaCollection->clear();
    // Collected last, after the ideas were cleared and removePlacedDrumLoop() gave up its
    // temporary strong reference, so that neither keeps a loop in use.
    m_pLoopPool->garbageCollect();
}

void TonkEngine::clearDrumLoop()
{
    delete m_pDrumLoopSample;
    m_pDrumLoopSample = nullptr;
    stopDrumLoop();
}

void TonkEngine::clearProject()
{
    delete m_pDrumLoopSample;
    m_pDrumLoopSample = nullptr;
    stopDrumLoop();
    m_pProject->clear();
    m_pIdeaCollection->clear();
    m_pLoopPool->garbageCollect();
}

void TonkEngine::setTempo(float bpm)
{
    if (!isValidTempo(bpm))
    {
        printf("Ignoring tempo %g: outside %g..%g bpm.\n", bpm, TONK_MIN_BPM, TONK_MAX_BPM);
        return;
    }
    m_pProject->setBpm(bpm);
    m_pTransport->setTempo(bpm);
    m_pMetronome->setTempo(bpm);
    // A successful re-timing gives the recorder its tempo and exact length itself. The recorder is
    // set here only when there was no drum loop to re-time or it was refused. The metronome comes
    // earlier because the re-timing then replaces its beat length with an exact one.
    if (!resampleDrumLoop(bpm))
        m_pLoopRecorder->setTempo(bpm, true);
}

bool TonkEngine::resampleDrumLoop(double bpm)
{
    m_pLoopPool->garbageCollect();
    if (!m_pDrumLoopSample || !isValidTempo(bpm) || m_fDrumLoopBpm <= 0.0f || m_fDrumLoopBeats <= 0.0f)
        return false;
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return false;

    // Above 1 the drum loop gets shorter, below 1 longer. At 44100 Hz, 16 beats recorded at 120
    // bpm are 352800 frames; at 90 bpm the rate is 0.75, frames becomes 470400 and maxFrames
    // 470656.
    const double rate = bpm / m_fDrumLoopBpm;
    const int64_t sourceFrames = m_pDrumLoopSample->numSamples() / 2;
    // Room for the resampled length plus the block that may run past the loop's end, and one more.
    const int64_t maxFrames =
        static_cast<int64_t>(std::ceil(static_cast<double>(sourceFrames) / rate)) + 2 * kRetimeBlockFrames;
    // Exactly the drum loop's beats at the new tempo, to the nearest frame: whole render blocks would
    // make every lap a little long.
    const int64_t frames = std::llround(m_fDrumLoopBeats * 60.0 / bpm * TONK_SAMPLE_RATE);
    if (sourceFrames <= 0 || maxFrames > kMaxRetimedFrames || frames > kMaxRetimedFrames)
    {
        printf("Drum loop cannot be re-timed to %g bpm: %lld frames would be needed.\n", bpm,
               static_cast<long long>(std::max(maxFrames, frames)));
        return false;
    }

    // The old loop is taken out only after the checks, so a refused tempo leaves it playing.
    removePlacedDrumLoop(idea);

    std::shared_ptr<Loop> source = m_pLoopPool->createLoop();
    int64_t phase = 0;
    // Read once, with the loop held by a shared pointer, so the two detector branches below agree
    // even if the detector changes meanwhile.
    const bool detectorActive = m_pFreestyleTempoDetector->isActive();
    std::shared_ptr<Loop> detectorLoop = m_pFreestyleTempoDetector->loop();
    if (detectorActive && detectorLoop)
    {
        // The drum loop joins the free take where it stands now, in frames. Without an active
        // take, phase stays 0 and everything restarts from the beginning.
        phase = detectorLoop->playPosOffset() / 2;
    }
    else
    {
        m_pTransport->setPosition(0);
        m_pIdeaCollection->setPosition(0);
    }
    source->setAudio(m_pDrumLoopSample->data(), sourceFrames, 0);
    source->setRate(rate);

    std::shared_ptr<Loop> result = m_pLoopPool->createLoop();
    // The buffer is made long enough first, because the blocks below are written straight into it.
    // The loop is not in an idea yet.
    result->setLength(maxFrames);
    source->setPlayPosOffset(0);

    int64_t generatedSamples = 0;
    const int64_t blockSamples = 2 * kRetimeBlockFrames;
    // A block is rendered only if all of it fits the buffer. The usual end comes earlier, when the
    // source's position is back at 0 after one lap.
    while (generatedSamples + blockSamples <= 2 * maxFrames)
    {
        source->renderResampled(result->m_pLoopBuffer + generatedSamples, kRetimeBlockFrames);
        generatedSamples += blockSamples;
        if (source->playPosOffset() / 2 == 0)
            break;
    }
    source->releasePosition();

    // Cuts off what the last block wrote past the final beat, so the lap length comes from tempo
    // and beats, not from the number of blocks.
    result->setLength(frames);
    result->setPlayMode(Loop::Repeat);

    if (detectorActive && detectorLoop)
    {
        int64_t d = detectorLoop->numFrames();
        if (d > 0 && frames > 0)
        {
            auto nearest = [](double x) { return std::floor(x + 0.5); };
            // The free take is fitted to a whole multiple or whole fraction of the drum loop, so
            // the two stay in step. With frames = 470400, a take of 930000 becomes 2 × 470400 =
            // 940800, and one of 120000 becomes a quarter, 117600. In the second branch the ratio
            // is at least 1, so the rounded divisor is not zero.
            if (d > frames)
                detectorLoop->setLength(static_cast<int64_t>(nearest(double(d) / double(frames))) * frames);
            else
                detectorLoop->setLength(
                    static_cast<int64_t>(double(frames) * (1.0 / nearest(double(frames) / double(d)))));
        }
        m_pTransport->setTempo(static_cast<float>(bpm));
        m_pTransport->setPosition(phase);
    }

    result->computeWaveform();
    // Muting and then unmuting starts the fade-in. It happens before addLoop(), so the loop does
    // not enter the idea at full level.
    result->setMute(true, true);
    result->setMute(false, false);
    printf("Fading in the resampled loop...\n");
    idea->addLoop(result);
    m_placedDrumLoop = result;

    m_pLoopRecorder->setTempo(bpm, false);
    // The tape gets the drum loop's exact length, in samples, so that recorded notes and audio
    // repeat together with it.
    m_pLoopRecorder->setLength(2 * frames);
    m_pLoopRecorder->setNumBeats(16);
    m_pLoopRecorder->setPlayPosition(phase);

    // The click's beats divide the drum loop exactly, so every lap starts on a click.
    m_pMetronome->setFramesPerBeat(static_cast<double>(frames) / m_fDrumLoopBeats);
    return true;
}

void TonkEngine::loadInstrument(int id)
{
    // Ids 500 to 599 stand for audio inputs, so 503 is the fourth input device; other ids are
    // looked up as instrument folders.
    if (id >= 500 && id <= 599)
    {
        int index = id - 500;
        std::vector<std::string> names;
        if (m_pAudioManager)
            names = m_pAudioManager->getInputDeviceNames();
        // Without an audio manager the list is empty and this check returns, so the manager is not
        // null below.
        if (static_cast<size_t>(index) >= names.size())
        {
            printf("No audio input with id %d\n", id);
            return;
        }
        printf("loading input device id: %d\n", id);
        m_pAudioManager->setInputDevice(index);
        m_pInstrument->loadInputDevice(id, names[index]);
        m_pFreestyleRecorder->setInputMode(1);
        return;
    }
    std::string folder = m_pInstrumentCollection->folderForId(id);
    // An unknown id returns before anything is switched, leaving the current instrument and input
    // as they were.
    if (folder.empty())
    {
        printf("No instrument with id %d\n", id);
        return;
    }
    if (m_pAudioManager)
        m_pAudioManager->setInputDevice(-1);
    // Undoes the input mode that an earlier audio input may have set.
    m_pFreestyleRecorder->setInputMode(0);
    m_pInstrument->loadFromDirectory(folder);
    printf("***loaded instrument on demand from %s\n", folder.c_str());
}

void TonkEngine::refreshInputDevices()
{
    if (!m_pInstrumentCollection)
        return;
    m_pInstrumentCollection->refreshInputDevices();
    // The list is refreshed even when no bridge is connected; only the message is skipped. The
    // page receives the whole instrument collection, not just the inputs.
    if (m_pJsBridge)
    {
        Json::Value root;
        m_pInstrumentCollection->toJson(root);
        m_pJsBridge->sendToJs(Json::StyledWriter().write(root));
    }
}
