// Renders and exports through real files: WAV sizes and contents, the page stream, error cases, file
// names from idea names, muted and shifted loops, and the MIDI export.
#include "Base64.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "MidiReader.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Project.h"
#include "SafeFile.h"
#include "TestFakes.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkEngineRender.h"
#include "TonkJsonApi.h"
#include "Transport.h"
#include "WaveFile.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Stands in for the real audio device and only counts how often it is opened and closed. Both
// calls report 0, and the counts run on until a test sets them back.
class CountingDevice : public NativeAudioInterface
{
public:
    int open() override
    {
        ++opens;
        return 0;
    }
    int close() override
    {
        ++closes;
        return 0;
    }
    int opens = 0;
    int closes = 0;
};

// A constant level on both channels, added like every source adds.
class ConstantSource : public PlaybackEngine
{
public:
    explicit ConstantSource(float value) : m_fValue(value) {}
    void process(float* buffer, unsigned int numFrames) override
    {
        // Frames are interleaved stereo, so 512 frames touch 1024 floats. The value is added, so
        // the caller must hand in a cleared buffer to get the bare level.
        for (unsigned int i = 0; i < numFrames * 2; ++i)
            buffer[i] += m_fValue;
    }
    float m_fValue;
};

// One engine serves the whole test process. What a test changes in it stays changed, which is why
// SetUp resets so much.
fakes::SharedFacade& shared()
{
    return fakes::sharedFacade({"Line In"});
}

CountingDevice& device()
{
    // Built on the first call and kept until the process ends, so the engine's pointer to it stays
    // valid between tests. Its counts carry over as well.
    static CountingDevice d;
    return d;
}

std::string readFile(const fs::path& path)
{
    // Binary mode keeps the bytes untouched. A file that cannot be opened reads as an empty
    // string, so a missing file and an empty one look the same to the caller.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<int16_t> samplesOf(const std::string& wav)
{
    // Skips the 44-byte header and halves the rest: 5244 bytes give 2600 samples, or 1300 stereo
    // frames. A file of 44 bytes or less gives no samples instead of wrapping below zero.
    std::vector<int16_t> out(wav.size() > 44 ? (wav.size() - 44) / 2 : 0);
    // An empty vector may have a null data pointer, which memcpy must not be given. Copying also
    // avoids reading 16-bit values through a char pointer that need not be aligned for them.
    if (!out.empty())
        std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

// Every regular file below folder by its path relative to it, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Folders get no entry of their own, so an empty folder does not show when two of these maps
    // are compared.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = readFile(e.path());
    return files;
}

// The part of a snapshot below one top-level entry (an idea's loop folder), or that entry itself.
std::map<std::string, std::string> entryOf(const std::map<std::string, std::string>& files,
                                           const std::string& top)
{
    std::map<std::string, std::string> part;
    // The slash behind the name makes this a match on whole path parts: "Small" takes
    // "Small/loop0.wav" but not "Small.wav". The rfind with position 0 tests only the start of the
    // path.
    for (const auto& [path, bytes] : files)
        if (path == top || path.rfind(top + "/", 0) == 0)
            part[path] = bytes;
    return part;
}

// Gives each test an emptied project, a playing transport at 0, a known tempo and a scratch folder
// of its own, all on the shared engine. The helpers build songs of ramp loops, whose sample values
// tell which frame was rendered.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = shared().facade->m_pEngine;
        ideas = engine->getIdeaCollection();
        engine->clearProject();
        // No device is attached by default. Only tests that count opens and closes attach one, and
        // they detach it again.
        engine->setAudioDevice(nullptr);
        // A transport that is stopped renders with a start ramp, so the tests that compare the
        // first frames need it playing.
        engine->getTransport()->setPlaying(true, false);
        engine->getTransport()->setPosition(0);
        engine->setTempo(120.0f);
        engine->getLoopRecorder()->clear();
        // No colouring and no state carried between renders: the bytes are the mix itself.
        Json::Value bus;
        bus["master_bus"]["preset"] = 4;
        engine->getMasterBus()->handleMessage(bus);
        shared().bridge.clear();
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("moodloom_render_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a folder of this name. Removing a path that does not
        // exist is no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        Json::Value bus;
        // The engine lives on after this test, so the bus leaves preset 4 again before another
        // test uses it.
        bus["master_bus"]["preset"] = 1;
        engine->getMasterBus()->handleMessage(bus);
        fs::remove_all(dir);
    }

    // A loop whose frame i holds (i + 1) / 100000 on both channels, in the active idea (made when needed).
    std::shared_ptr<Loop> addRamp(int frames, Idea* idea = nullptr)
    {
        if (!idea)
        {
            // Adding to an empty collection also makes the new idea the active one, which the
            // lookup below depends on since it does not check for null.
            if (ideas->numIdeas() == 0)
                ideas->addIdea(new Idea(engine->getLoopPool()));
            idea = ideas->activeIdea();
        }
        // Frames count from 1, so even the first differs from silence. One step is about a third
        // of a 16-bit step, and a loop of 100000 frames, the longest used here, ends exactly at
        // full scale.
        std::vector<float> audio(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i)
            audio[2 * i] = audio[2 * i + 1] = static_cast<float>(i + 1) / 100000.0f;
        std::shared_ptr<Loop> loop = engine->getLoopPool()->createLoop();
        loop->setAudio(audio.data(), frames, 0);
        idea->addLoop(loop);
        return loop;
    }

    // A fresh project of named ideas, each with ramp loops of the given lengths in frames.
    void makeIdeas(const std::vector<std::pair<std::string, std::vector<int>>>& ideasAndLoops)
    {
        // Ideas are numbered and exported in the order given here. An empty list of lengths makes
        // an idea without loops.
        engine->clearProject();
        for (const auto& [name, loops] : ideasAndLoops)
        {
            Idea* idea = new Idea(engine->getLoopPool());
            idea->setName(name);
            ideas->addIdea(idea);
            for (int frames : loops)
                addRamp(frames, idea);
        }
    }

    bool exportTo(const fs::path& folder)
    {
        fs::create_directories(folder);
        // Both exports run before their results are joined, so the MIDI files are written even
        // when a WAV failed. Joining the calls directly with && would skip them.
        bool wavs = engine->renderIdeasToWav(folder.string());
        bool midi = engine->writeIdeasToMidi(folder.string());
        return wavs && midi;
    }

    // The export in a child process whose files may not grow past limit bytes: a write past it kills
    // the child (SIGXFSZ), or fails when the signal is ignored. Returns the wait status.
    int exportInChild(const fs::path& folder, rlim_t limit, bool writesFail)
    {
        // The child inherits whatever text still waits in the stdio buffers. It would appear twice
        // if the child flushed it too.
        fflush(stdout);
        fflush(stderr);
        // The child works on a copy of the engine's memory, so it exports the song as it stands
        // here while the parent's engine stays as it was. Only the files are shared.
        pid_t pid = fork();
        if (pid == 0)
        {
            // Ignoring the signal turns a write past the limit into an ordinary write error, which
            // the export has to handle. The default action ends the process on the spot, in the
            // middle of a file.
            signal(SIGXFSZ, writesFail ? SIG_IGN : SIG_DFL);
            // The limit holds for each file by itself, not for their sum, so small files still get
            // written after a large one has failed.
            struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            bool ok = engine->renderIdeasToWav(folder.string());
            // The call stands before "&& ok" so that the notes are written even when the mixes
            // failed, while the earlier failure still decides the exit code.
            ok = engine->writeIdeasToMidi(folder.string()) && ok;
            // Leaves without running static destructors or returning into the test framework,
            // which would otherwise go on in the child and run TearDown on the parent's folder.
            _exit(ok ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return status;
    }

    // Opening with "wb" empties the file first, so a render that refuses to start leaves 0 bytes.
    // The tests read an empty result as "nothing was rendered".
    std::string renderToFile()
    {
        fs::path path = dir / "render.wav";
        FILE* f = fopen(path.c_str(), "wb");
        engine->renderToWav(f);
        fclose(f);
        return readFile(path);
    }

    // Both pointers are borrowed from the shared facade and fetched anew in SetUp. The fixture
    // frees neither.
    TonkEngine* engine = nullptr;
    IdeaCollection* ideas = nullptr;
    fs::path dir;
};
} // namespace

TEST_F(RenderTest, AWavHoldsItsHeaderAndExactlyItsFrames)
{
    ConstantSource source(0.5f);
    // The counts sit on and around the edges of 512-frame blocks: nothing at all, a lone frame,
    // one short of a block, exact blocks and one frame over. 1025 frames must give 44 + 4100
    // bytes.
    for (int frames : {0, 1, 511, 512, 1000, 1024, 1025})
    {
        fs::path path = dir / "constant.wav";
        FILE* f = fopen(path.c_str(), "wb");
        engine->writeWav(f, &source, frames, 0.5f);
        fclose(f);
        std::string wav = readFile(path);
        ASSERT_EQ(wav.size(), 44u + 4u * frames) << frames;
        // Built from the requested count, so a header that gave the frames rounded up to whole
        // blocks would differ.
        WaveHeaderWriter expected(2, 44100, 16, frames);
        EXPECT_EQ(wav.substr(0, 44), std::string(reinterpret_cast<const char*>(expected.header()), 44));
        // Level 0.5 times gain 0.5 is 0.25 of full scale, about 8192. The margin of 1 leaves room
        // for rounding and dither.
        for (int16_t s : samplesOf(wav))
            ASSERT_NEAR(s, 8192, 1) << frames;
    }
}

TEST_F(RenderTest, RendersAreReproducible)
{
    // 0.123 of full scale lies between two 16-bit values, near 4030.3. Noise that carried on from
    // one render to the next would therefore change some samples and break the comparison.
    ConstantSource source(0.123f);
    std::string a, b;
    for (std::string* out : {&a, &b})
    {
        fs::path path = dir / "r.wav";
        FILE* f = fopen(path.c_str(), "wb");
        engine->writeWav(f, &source, 2000, 1.0f);
        fclose(f);
        *out = readFile(path);
    }
    EXPECT_EQ(a, b);
}

TEST_F(RenderTest, RenderToWavNeedsAnActiveIdeaWithLoops)
{
    // Three refusals in turn, each with its own message: no idea at all, an idea without loops,
    // and ideas of which none is active. The capture must begin before the render that prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(renderToFile().size(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: No idea to render. Make an first idea!"),
              std::string::npos);

    ideas->addIdea(new Idea(engine->getLoopPool()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(renderToFile().size(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Error: No loop to render. Make a loop in the first idea!"),
              std::string::npos);

    ideas->addIdea(new Idea(engine->getLoopPool()));
    // -1 leaves no idea active although the collection holds two.
    ideas->setActiveIdea(-1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(renderToFile().size(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Error: No idea to render. Make an idea and activate it first!"),
              std::string::npos);
}

TEST_F(RenderTest, TheRenderStartsEverythingAtZeroAndRestoresTheTransportAndInput)
{
    std::shared_ptr<Loop> loop = addRamp(3000);
    // Play a while so the loop and the click stand in their middle.
    std::vector<float> buffer(512 * 2);
    // Three blocks are 1536 frames, about half of the 3000-frame loop. A render that began where
    // playback stood would then fail on the first sample.
    for (int i = 0; i < 3; ++i)
        engine->process(buffer.data(), 512);
    engine->getTransport()->setPosition(777);
    engine->setAudioDevice(&device());
    shared().audioManager.setInputDevice(0);
    shared().audioManager.history.clear();
    // Set to zero right before the render because the device object is shared by the tests.
    device().opens = device().closes = 0;

    std::string wav = renderToFile();
    engine->setAudioDevice(nullptr);
    ASSERT_EQ(wav.size(), 44u + 3000u * 4u);
    std::vector<int16_t> s = samplesOf(wav);
    // From the very first frame the loop plays from its start.
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR(s[2 * i], (i + 1) / 100000.0 * 32767.0, 2.0) << i;
    // The render counts from zero, so finding 777 again shows that it was saved before and put
    // back after.
    EXPECT_EQ(engine->getTransport()->position(), 777);
    EXPECT_TRUE(engine->getTransport()->isPlaying());
    EXPECT_EQ(device().closes, 1);
    EXPECT_EQ(device().opens, 1);
    // The input device is deselected for the length of the render and the same one is selected
    // again at the end.
    EXPECT_EQ(shared().audioManager.history, (std::vector<int>{-1, 0}));

    // A stopped transport renders with its start ramp and is stopped again afterwards, after its stop ramp.
    engine->getTransport()->setPlaying(false, true);
    // Ten blocks, 5120 frames, take the stop ramp to its end. Until then the transport still
    // reports that it plays, which the assertion below rules out.
    for (int i = 0; i < 10; ++i)
        engine->process(buffer.data(), 512);
    ASSERT_FALSE(engine->getTransport()->isPlaying());
    engine->getTransport()->setPosition(777);
    s = samplesOf(renderToFile());
    // At full level frame 100 would be 101 / 100000 * 32767, about 33. A value under 10 shows that
    // the start ramp is still low there, while frame 2900 below has its full value.
    EXPECT_LT(std::abs(s[2 * 100]), 10);
    EXPECT_NEAR(s[2 * 2900], 2901 / 100000.0 * 32767.0, 2.0);
    EXPECT_EQ(engine->getTransport()->position(), 777);
    // The stop ramp runs again after the render, so the transport needs these blocks before it
    // reports itself stopped.
    for (int i = 0; i < 10; ++i)
        engine->process(buffer.data(), 512);
    EXPECT_FALSE(engine->getTransport()->isPlaying());
}

TEST_F(RenderTest, ThePageStreamDecodesToTheSameBytesAsTheFile)
{
    addRamp(1300);
    std::string wav = renderToFile();
    ASSERT_EQ(wav.size(), 44u + 1300u * 4u);

    shared().bridge.clear();
    engine->renderToJs();
    const std::vector<std::string> sent = shared().bridge.sent();
    // 1300 frames go out as blocks of 512, 512 and 276, with the header before them and the end
    // message after.
    ASSERT_EQ(sent.size(), 1u + 3u + 1u);
    EXPECT_EQ(sent.back(), "{ \"wave\" : { \"end\" : true } }");
    const std::string prefix = "{ \"wave\" : { \"data\" : \"", suffix = "\" } }";
    std::string joined;
    // The bound leaves out the last message, which carries no data.
    for (size_t i = 0; i + 1 < sent.size(); ++i)
    {
        ASSERT_EQ(sent[i].rfind(prefix, 0), 0u) << sent[i];
        ASSERT_EQ(sent[i].substr(sent[i].size() - suffix.size()), suffix);
        std::string coded = sent[i].substr(prefix.size(), sent[i].size() - prefix.size() - suffix.size());
        if (i == 0)
        {
            // Base64 turns each started group of 3 bytes into 4 characters: 44 bytes are 15
            // groups, so 60 characters.
            EXPECT_EQ(coded.size(), 60u);
        }
        else if (i < 3)
        {
            // A full block is 512 * 4 = 2048 bytes, 683 started groups of 3, so 2732 characters.
            // The shorter last block is not held to this.
            EXPECT_EQ(coded.size(), 2732u);
        }
        // Each message is coded by itself and may end in padding. They have to be decoded one by
        // one and joined as bytes, because joined text would have padding in its middle.
        joined += base64Decode(coded);
    }
    EXPECT_EQ(joined, wav);
}

TEST_F(RenderTest, ThePageRenderWithoutIdeasIsAsLongAsTheLoopRecorder)
{
    // With no idea the length comes from the loop recorder: 352800 frames, 8 seconds at 44100 Hz
    // or 16 beats at 120 BPM. SetUp's tempo is therefore part of this result.
    engine->renderToJs();
    const std::vector<std::string> sent = shared().bridge.sent();
    // Header, 689 full blocks and one of 32 frames, end.
    ASSERT_EQ(sent.size(), 1u + 690u + 1u);
    const std::string prefix = "{ \"wave\" : { \"data\" : \"";
    // The closing quote and braces are still on the string, so this depends on the decoder not
    // taking them for data.
    std::string header = base64Decode(sent[0].substr(prefix.size()));
    WaveHeaderWriter expected(2, 44100, 16, 352800);
    EXPECT_EQ(header, std::string(reinterpret_cast<const char*>(expected.header()), 44));
    EXPECT_EQ(base64Decode(sent[690].substr(prefix.size())).size(), 32u * 4u);
}

TEST_F(RenderTest, ExportWritesEachIdeaBesideItsLoopsFolderUnderSafeDistinctNames)
{
    addRamp(1000);
    ideas->activeIdea()->setName("../../escape");
    // The same name as the first idea, to force a collision on top of the path in it.
    Idea* second = new Idea(engine->getLoopPool());
    second->setName("../../escape");
    ideas->addIdea(second);
    addRamp(600, second);
    Idea* empty = new Idea(engine->getLoopPool());
    empty->setName("Nothing");
    ideas->addIdea(empty);
    Idea* slashed = new Idea(engine->getLoopPool());
    slashed->setName("a/b\\c\n");
    ideas->addIdea(slashed);
    addRamp(100, slashed);

    fs::path out = dir / "out";
    fs::create_directories(out);
    engine->renderIdeasToWav(out.string());
    engine->writeIdeasToMidi(out.string());

    // Nothing outside the folder.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().string().rfind(out.string(), 0), 0u) << e.path();

    std::vector<std::string> wavs, mids, folders;
    for (const fs::directory_entry& e : fs::directory_iterator(out))
    {
        if (e.is_directory())
            folders.push_back(e.path().filename().string());
        else if (e.path().extension() == ".wav")
            wavs.push_back(e.path().stem().string());
        else if (e.path().extension() == ".mid")
            mids.push_back(e.path().stem().string());
    }
    // A folder is listed in no fixed order, so the three lists are sorted before they can be
    // compared.
    std::sort(wavs.begin(), wavs.end());
    std::sort(mids.begin(), mids.end());
    std::sort(folders.begin(), folders.end());
    // Four ideas but three names: the one without loops writes no files.
    ASSERT_EQ(wavs.size(), 3u);
    EXPECT_EQ(wavs, mids);
    EXPECT_EQ(wavs, folders);
    for (const std::string& name : wavs)
    {
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find(".."), std::string::npos);
        EXPECT_TRUE(fs::exists(out / name / "loop0.wav")) << name;
    }
    // The two colliding ideas keep their own lengths: neither overwrote the other.
    std::vector<uintmax_t> sizes;
    for (const std::string& name : wavs)
        sizes.push_back(fs::file_size(out / (name + ".wav")));
    // Sorted by size, so the check does not depend on which name each idea was given.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<uintmax_t>{44 + 100 * 4, 44 + 600 * 4, 44 + 1000 * 4}));
}

TEST_F(RenderTest, ExportedLoopsStartAtTheirStartAndMutedLoopsSoundAndStayMuted)
{
    std::shared_ptr<Loop> a = addRamp(1000);
    std::shared_ptr<Loop> b = addRamp(400);
    // Muted at once, without a ramp. The export has to lift this mute to make the loop heard and
    // then put it back.
    b->setMute(true, true);
    ideas->activeIdea()->saveLoopStates();
    fs::path out = dir / "out";
    fs::create_directories(out);
    engine->renderIdeasToWav(out.string());

    for (const char* name : {"loop0.wav", "loop1.wav"})
    {
        std::vector<int16_t> s = samplesOf(readFile(out / "A New Idea" / name));
        // 800 samples are the 400 frames of the shorter loop, the part both files can be checked
        // on.
        ASSERT_GE(s.size(), 800u);
        // Gain 0.5 and from the first frame on.
        for (int i = 0; i < 400; ++i)
            ASSERT_NEAR(s[2 * i], 0.5 * (i + 1) / 100000.0 * 32767.0, 1.5) << name << " " << i;
    }
    EXPECT_TRUE(b->isMuted());
    EXPECT_FALSE(a->isMuted());

    // Also when the loop folder cannot be written.
    fs::path blocked = dir / "blocked";
    fs::create_directories(blocked);
    // A plain file already has the name the loop folder needs, so that folder cannot be made. The
    // mute must come back on this path too.
    std::ofstream(blocked / "A New Idea") << "a file where the folder should be";
    testing::internal::CaptureStderr();
    engine->renderIdeasToWav(blocked.string());
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to open "), std::string::npos);
    EXPECT_TRUE(b->isMuted());
}

TEST_F(RenderTest, TheMidiExportRepeatsShortLoopsAndKeepsEmptyOnesAsEmptyTracks)
{
    // 88200 frames are two seconds. This loop sets the length of the idea, so the one-second loop
    // has to be repeated once.
    std::shared_ptr<Loop> longLoop = addRamp(88200);
    std::shared_ptr<Loop> emptyLoop = engine->getLoopPool()->createLoop();
    ideas->activeIdea()->addLoop(emptyLoop);
    std::shared_ptr<Loop> shortLoop = addRamp(44100);
    TimedMidiEventList notes;
    // Out of order on purpose: the export sorts, equal times keep their order.
    notes.push_back({500000, MidiMessage::createNoteOff(0, 60, 0)});
    // The first argument is the velocity and the second the note: it is the 60 that comes back as
    // m_data1 below.
    notes.push_back({0, MidiMessage::createNoteOn(100, 60, 0)});
    notes.push_back({0, MidiMessage::createNoteOn(100, 64, 0)});
    shortLoop->setNotes(notes);
    emptyLoop->setNotes(notes);

    fs::path out = dir / "midi";
    fs::create_directories(out);
    engine->writeIdeasToMidi(out.string());
    MidiReader reader;
    ASSERT_EQ(reader.open((out / "A New Idea.mid").string()), 0);
    std::vector<TimedMidiEventList> tracks;
    reader.read(tracks);
    reader.close();
    // One track per loop, in the idea's order: the empty loop's notes have no time to live in.
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_TRUE(tracks[0].empty());
    EXPECT_TRUE(tracks[1].empty());
    // Note-ons are stored with 1000 added, so 1060 is note 60 starting and 60 is the same note
    // ending. One list then checks both the order and the kind of event.
    std::vector<int> order;
    for (const TimedMidiEvent& e : tracks[2])
        order.push_back(e.second.m_data1 + (e.second.isNoteOn() ? 1000 : 0));
    // Two passes of the one-second loop.
    EXPECT_EQ(order, (std::vector<int>{1060, 1064, 60, 1060, 1064, 60}));
    // The loop's own notes are not reordered by the export.
    EXPECT_EQ(shortLoop->notes()[0].first, 500000);
}

TEST(RenderNames, FileNameComponentsAreSafeAndDistinct)
{
    // Pairs of dots become one underscore from the left, so "..." turns into "_.". An empty name
    // and a single dot fall back to "Idea", while letters outside ASCII stay.
    const std::pair<const char*, const char*> cases[] = {
        {"Verse", "Verse"}, {"", "Idea"},     {".", "Idea"}, {"..", "_"},     {"a/b", "a_b"},
        {"a\\b", "a_b"},    {"x\n\t", "x__"}, {"...", "_."}, {"a..b", "a_b"}, {"Ünïcödé", "Ünïcödé"},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeFileNameComponent(name), safe) << name;
    // Never a temporary file's name; bytes that are not UTF-8 read as Latin-1.
    const std::pair<const char*, const char*> mapped[] = {
        {".moodloom-tmp-x", "_moodloom-tmp-x"},
        {".moodloom-tmpx", ".moodloom-tmpx"},
        {".hidden", ".hidden"},
        {"Caf\xe9", "Caf\xc3\xa9"},
        {"\xc3(\xed\xa0\x80", "\xc3\x83(\xc3\xad\xc2\xa0\xc2\x80"},
        {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
    };
    for (const auto& [name, safe] : mapped)
        EXPECT_EQ(safeFileNameComponent(name), safe) << name;
    // The second "A" takes "A (2)", so the idea really called that has to move on to "A (2) (2)".
    // Names that differ only in case count as different.
    EXPECT_EQ(exportFileNames({"A", "A", "a", "A (2)", ""}),
              (std::vector<std::string>{"A", "A (2)", "a", "A (2) (2)", "Idea"}));
}

TEST_F(RenderTest, TheActiveIdeaDecidesThePageRenderAndTheFileRender)
{
    addRamp(700);
    Idea* first = ideas->activeIdea();
    Idea* second = new Idea(engine->getLoopPool());
    ideas->addIdea(second);
    addRamp(1500, second);
    // Active idea, its longest loop, and the page's pieces: a header, one per 512 frames, the end.
    const struct
    {
        Idea* active;
        uint32_t frames;
        size_t pieces;
    } cases[] = {{second, 1500, 1 + 3 + 1}, {first, 700, 1 + 2 + 1}};
    // The idea added last comes first, then the choice goes back. A render that always took the
    // newest or the longest idea would fail one of the two passes.
    for (const auto& c : cases)
    {
        ideas->setActiveIdea(c.active->m_iId);
        EXPECT_EQ(renderToFile().size(), 44u + c.frames * 4u) << c.frames;
        shared().bridge.clear();
        // The page asks for its render with a bare word, so this also covers the way through the
        // message handler.
        shared().facade->m_pJsonApi->handleMessage("render");
        const std::vector<std::string> sent = shared().bridge.sent();
        ASSERT_EQ(sent.size(), c.pieces) << c.frames;
        const std::string prefix = "{ \"wave\" : { \"data\" : \"";
        std::string header = base64Decode(sent[0].substr(prefix.size()));
        WaveHeaderWriter expected(2, 44100, 16, c.frames);
        EXPECT_EQ(header, std::string(reinterpret_cast<const char*>(expected.header()), 44)) << c.frames;
    }
}

TEST(RenderNames, LoopFileNamesGiveTheirNumbers)
{
    // The name must match as a whole and in lower case, with nothing but digits in between.
    // Leading zeros are dropped, but "000" still gives "0", because an empty result means that it
    // is no loop file.
    const std::pair<std::string, std::string> cases[] = {
        {"loop0.wav", "0"},    {"loop12.wav", "12"}, {"loop007.wav", "7"}, {"loop000.wav", "0"},
        {"loop.wav", ""},      {"loopa.wav", ""},    {"loop1.WAV", ""},    {"Loop1.wav", ""},
        {"loop1.wav.tmp", ""}, {"loop-1.wav", ""},   {"xloop1.wav", ""},   {"", ""},
    };
    for (const auto& [name, number] : cases)
    {
        EXPECT_EQ(loopFileNumber(name), number) << name;
        EXPECT_EQ(isLoopFileName(name), !number.empty()) << name;
    }
}

TEST(RenderNames, NoTwoIdeasShareAMixFileNotesFileOrLoopFolder)
{
    // Base B writes B.wav, B.mid and the folder B.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"X", "X.wav"}, {"X", "X.wav (2)"}},
        {{"X.wav", "X"}, {"X.wav", "X (2)"}},
        {{"X", "X.mid"}, {"X", "X.mid (2)"}},
        {{"X.wav", "X.wav.wav", "X"}, {"X.wav", "X.wav.wav (2)", "X (2)"}},
        {{"A (2)", "A", "A"}, {"A (2)", "A", "A (3)"}},
    };
    for (const auto& [names, bases] : cases)
    {
        EXPECT_EQ(exportFileNames(names), bases) << names[0] << ", " << names[1];
        // Checks the rule itself apart from the listed answers: insert reports false as soon as a
        // folder, mix or notes file would get a name already handed out.
        std::set<std::string> written;
        for (const std::string& b : exportFileNames(names))
            for (const std::string& n : {b, b + ".wav", b + ".mid"})
                EXPECT_TRUE(written.insert(n).second) << n;
    }
    // Long names are cut at a character boundary, so every written name still fits a file system.
    std::string longName;
    // 150 characters of two bytes each make 300 bytes, more than the limit. The exact size
    // expected below can only be met because the limit is an even number of bytes.
    for (int i = 0; i < 150; ++i)
        longName += "é";
    std::string safe = safeFileNameComponent(longName);
    EXPECT_EQ(safe.size(), MAX_FILE_NAME_BASE);
    EXPECT_EQ(safe, longName.substr(0, MAX_FILE_NAME_BASE));
    EXPECT_EQ(safeFileNameComponent(std::string(300, 'a')), std::string(MAX_FILE_NAME_BASE, 'a'));
}

TEST_F(RenderTest, IdeasNamedXAndXWavBothExportCompletelyAndReopen)
{
    makeIdeas({{"X", {1000}}, {"X.wav", {2000, 500}}});
    fs::path out = dir / "out";
    ASSERT_TRUE(exportTo(out));
    EXPECT_EQ(fs::file_size(out / "X.wav"), 44u + 1000u * 4u);
    // The mix is as long as the idea's longest loop, 2000 frames, not its 500-frame one.
    EXPECT_EQ(fs::file_size(out / "X.wav (2).wav"), 44u + 2000u * 4u);
    EXPECT_TRUE(fs::is_regular_file(out / "X.mid"));
    EXPECT_TRUE(fs::is_regular_file(out / "X.wav (2).mid"));

    // A pool and a collection of its own, so what is reopened can come only from the files and not
    // from the engine's loops.
    LoopPool pool;
    Project project;
    IdeaCollection reopened(&pool, &project);
    reopened.loadIdea((out / "X").string(), "X");
    reopened.loadIdea((out / "X.wav (2)").string(), "X.wav (2)");
    ASSERT_EQ(reopened.numIdeas(), 2);
    std::vector<std::vector<int64_t>> lengths;
    for (Idea* idea : std::vector<Idea*>(reopened.begin(), reopened.end()))
    {
        std::vector<int64_t> l;
        for (const std::shared_ptr<Loop>& loop : idea->loops())
            l.push_back(loop->numFrames());
        lengths.push_back(l);
    }
    EXPECT_EQ(lengths, (std::vector<std::vector<int64_t>>{{1000}, {2000, 500}}));
}

TEST_F(RenderTest, AReExportAfterALoopWasRemovedReopensWithTheLoopsLeft)
{
    makeIdeas({{"Song", {1000, 2000, 3000}}});
    fs::path out = dir / "out";
    ASSERT_TRUE(exportTo(out));
    // Files the export does not write stay as they are.
    std::ofstream(out / "notes.txt") << "mine";
    fs::create_directories(out / "Other");
    // Looks just like a loop folder but belongs to no idea of this song. The export must go by its
    // own ideas, not by what a folder appears to hold.
    std::ofstream(out / "Other" / "loop0.wav") << "not ours";
    std::ofstream(out / "Song" / "mine.txt") << "mine too";

    Idea* idea = ideas->activeIdea();
    // Removed at once, without a fade. The loop of 3000 frames moves up to loop1.wav, and the old
    // loop2.wav has to go or reopening would bring back a third loop.
    idea->removeLoop(idea->loops()[1], false);
    ASSERT_TRUE(exportTo(out));
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(out / "Song"))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"loop0.wav", "loop1.wav", "mine.txt"}));
    EXPECT_EQ(readFile(out / "notes.txt"), "mine");
    EXPECT_EQ(readFile(out / "Song" / "mine.txt"), "mine too");
    EXPECT_EQ(readFile(out / "Other" / "loop0.wav"), "not ours");

    LoopPool pool;
    Project project;
    IdeaCollection reopened(&pool, &project);
    reopened.loadIdea((out / "Song").string(), "Song");
    ASSERT_EQ(reopened.numIdeas(), 1);
    std::vector<int64_t> lengths;
    for (const std::shared_ptr<Loop>& loop : reopened.activeIdea()->loops())
        lengths.push_back(loop->numFrames());
    EXPECT_EQ(lengths, (std::vector<int64_t>{1000, 3000}));
}

TEST_F(RenderTest, AnExportKilledOrFailingMidWayLeavesEveryFileOldOrNew)
{
    fs::path oldRef = dir / "old", newRef = dir / "new", out = dir / "out";
    // Both versions use the same names with different lengths, so each entry can be told to be the
    // old one or the new one. The old "Small" also has one loop more, which the new export must
    // clear away.
    makeIdeas({{"Small", {3000, 1000, 2000}}, {"Big", {50000}}});
    ASSERT_TRUE(exportTo(oldRef));
    makeIdeas({{"Small", {10000, 5000}}, {"Big", {100000, 20000}}});
    ASSERT_TRUE(exportTo(newRef));
    const std::map<std::string, std::string> oldFiles = snapshot(oldRef), newFiles = snapshot(newRef);

    // New sizes: Small.wav 40044 bytes, Big.wav 400044; the mix comes first, the notes last.
    struct Case
    {
        // The most bytes that any one file may reach in the child.
        rlim_t limit;
        bool writesFail;
        bool smallIsNew;
        bool bigWavIsNew;
    };
    // At 30000 the first mix of 40044 bytes is already too long. At 100000 everything of "Small"
    // fits and only the 400044 bytes of Big.wav, or a loop as long, run over.
    const Case cases[] = {
        {30000, false, false, false},  // killed in the first mix
        {100000, false, true, false},  // killed in the second idea's mix, after the first idea
        {100000, true, true, false},   // the large files fail, the rest is written
        {1u << 30, false, true, true}, // nothing in the way
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.writesFail ? ", writes fail" : ", killed"));
        // Each case starts from a complete old export, so nothing written in the case before can
        // pass for a result of this one.
        fs::remove_all(out);
        fs::copy(oldRef, out, fs::copy_options::recursive);
        int status = exportInChild(out, c.limit, c.writesFail);
        // 1000000 merely separates the tight limits from the one that never bites. A child that
        // was killed has no exit code, so the two kinds of ending are read with different macros.
        if (c.limit < 1000000 && !c.writesFail)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.writesFail ? 1 : 0)) << status;

        // Anything else is a temporary entry that the next export clears away.
        for (const fs::directory_entry& e : fs::directory_iterator(out))
        {
            const std::string name = e.path().filename().string();
            if (isReplacementTempName(name))
                continue;
            // An idea's folder is compared as one piece: a new loop0.wav beside an old loop1.wav
            // matches neither side and fails.
            std::map<std::string, std::string> mine = entryOf(snapshot(out), name);
            EXPECT_TRUE(mine == entryOf(oldFiles, name) || mine == entryOf(newFiles, name)) << name;
        }
        std::map<std::string, std::string> files = snapshot(out);
        // The idea finished before the break must be new throughout, its folder as well as its
        // mix.
        for (const char* folder : {"Small", "Small.wav"})
            EXPECT_EQ(entryOf(files, folder), entryOf(c.smallIsNew ? newFiles : oldFiles, folder)) << folder;
        EXPECT_EQ(entryOf(files, "Big.wav"), entryOf(c.bigWavIsNew ? newFiles : oldFiles, "Big.wav"));

        // The parent still holds the new song, so an export without a limit must reach the
        // complete new state from whatever the child left behind.
        ASSERT_TRUE(exportTo(out));
        EXPECT_EQ(snapshot(out), newFiles);
        // Snapshots list only files, so a temporary folder that was left empty would show up only
        // here.
        for (const fs::directory_entry& e : fs::directory_iterator(out))
            EXPECT_FALSE(isReplacementTempName(e.path().filename().string())) << e.path();
    }
}

TEST_F(RenderTest, ARenderToAFileReplacesItOnlyWhenItRendered)
{
    fs::path path = dir / "render.wav";
    std::ofstream(path) << "previous render";
    // An idea without loops makes the render refuse, and by then the old file must not have been
    // emptied.
    makeIdeas({{"A", {}}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->renderToWavFile(path.string()));
    // The text is not needed, but the capture has to be ended before another can begin.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(path), "previous render");
    addRamp(1000);
    EXPECT_TRUE(engine->renderToWavFile(path.string()));
    EXPECT_EQ(fs::file_size(path), 44u + 4000u);
    testing::internal::CaptureStderr();
    // The folder is not there and is not made for the caller: the render reports the path and
    // returns false.
    EXPECT_FALSE(engine->renderToWavFile((dir / "missing" / "render.wav").string()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open "), std::string::npos);
}
// A render leaves the transport, synchronised recording and the loop recorder's take as they were,
// whether the take is armed or being overdubbed while a note rings on.
TEST_F(RenderTest, ARenderLeavesTheArmingAndTheTakeAsTheyWere)
{
    Instrument* instrument = engine->getInstrument();
    // Waits up to 10 seconds, 1000 times 10 ms, since the sampler may still be loading and the
    // overdub pass needs a note that sounds.
    for (int i = 0; i < 1000 && !instrument->isSamplerReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(instrument->isSamplerReady());
    Transport* transport = engine->getTransport();
    LoopRecorder* recorder = engine->getLoopRecorder();
    std::vector<float> out(2 * 512);
    for (bool armed : {true, false})
    {
        SCOPED_TRACE(armed ? "armed" : "overdubbing");
        addRamp(44100);
        std::vector<float> tape(static_cast<size_t>(recorder->lengthSamples()));
        {
            // The tape is written directly, so the recorder's lock has to be held against other
            // threads that use it.
            std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
            for (size_t i = 0; i < tape.size(); ++i)
                recorder->m_pBuffer[i] = tape[i] = static_cast<float>(i % 1000) / 4000.0f;
        }
        if (armed)
        {
            transport->setSyncRecord(1);
            for (int b = 0; b < 10; ++b) // through the stop ramp
                engine->process(out.data(), 512);
        }
        else
        {
            recorder->setRecording(true);
            engine->noteOn(60, 100);
        }
        // Read only after the stop ramp, so that it is a settled state the render has to bring
        // back.
        const int64_t position = transport->position();
        const bool playing = transport->isPlaying();

        EXPECT_GT(renderToFile().size(), 44u);

        EXPECT_EQ(transport->syncRecord(), armed ? 1 : 0);
        // The JSON already gives the state the transport is heading for, whereas isPlaying follows
        // only once the ramp below has run.
        EXPECT_EQ(transport->toJson()["transport"]["playing"].asBool(), playing);
        // Only the armed pass may run blocks here. In the other the transport plays and the
        // recorder records, so each block would move the position and could change the tape being
        // checked.
        if (armed)
        {
            for (int b = 0; b < 10; ++b) // a stopped transport comes back through its stop ramp
                engine->process(out.data(), 512);
        }
        EXPECT_EQ(transport->position(), position);
        EXPECT_EQ(transport->isPlaying(), playing);
        EXPECT_TRUE(recorder->isRecording());
        {
            std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
            for (size_t i = 0; i < tape.size(); ++i)
                ASSERT_EQ(recorder->m_pBuffer[i], tape[i]) << "the render changed tape sample " << i;
        }
        // Ends the note and the recording and takes back the arming, so the second pass does not
        // start with what the first one left.
        engine->noteOff(60);
        transport->setSyncRecord(0);
        recorder->setRecording(false);
        engine->clearProject();
    }
}

// A save renders copies of the ideas caught at one moment, beside the playing engine. The files must
// be the very bytes the engine's own export writes of the song as it was caught, also for what copies
// could get wrong: loops shared between ideas, muted and play-once loops, a mute ramp under way, a loop
// fading out after its removal, a shifted loop, notes; and later changes to the song must not reach
// them. Dithered or not, as the save and the plain export render.
TEST_F(RenderTest, ASnapshotExportsTheBytesOfTheEngineExportWithoutTouchingTheDevice)
{
    for (bool dither : {false, true})
    {
        SCOPED_TRACE(dither ? "dithered" : "undithered");
        makeIdeas({{"Verse", {30000, 12345, 7000, 20000, 4410}}, {"Empty", {}}});
        Idea* verse = *ideas->begin();
        // This copy of the list keeps the loops alive and their indexes fixed while loops are
        // removed from the idea below.
        std::vector<std::shared_ptr<Loop>> loops = verse->loops();
        TimedMidiEventList notes;
        notes.push_back({0, MidiMessage::createNoteOn(100, 60, 0)});
        notes.push_back({250000, MidiMessage::createNoteOff(0, 60, 0)});
        loops[0]->setNotes(notes);
        loops[1]->setMute(true, true);
        loops[2]->setPlayMode(Loop::PlayOnce);
        loops[3]->setPlayPosOffset(5000);
        loops[3]->setMute(true, false); // ramping down when caught
        // Removed with a fade, so it is still sounding when the song is caught, yet it must not
        // appear among the exported loops.
        verse->removeLoop(loops[4], true);
        // Copying the idea copies its list of loops, not their audio. The chorus thus starts with
        // the verse's four remaining loops.
        Idea* chorus = new Idea(*verse); // shares the verse's loops
        chorus->setName("Chorus");
        ideas->addIdea(chorus);
        addRamp(50000, chorus);

        // Has to come before the export and the edits below. It fixes the song at this moment,
        // while the audio itself is fetched later by copyAudio.
        ExportSnapshot caught(ideas, engine->getTransport()->bpm());
        const int64_t shiftedPosition = loops[3]->playPosOffset();

        // The engine's own export of the same song, then changes the copies must not see.
        engine->setRenderDither(dither);
        const fs::path own = dir / (std::string("own") + (dither ? "1" : "0"));
        ASSERT_TRUE(exportTo(own));
        // Each edit reaches something the files show: what is heard in the mix, the notes, the
        // number of loops and a file name.
        loops[1]->setMute(false, true);
        loops[0]->setNotes(TimedMidiEventList());
        verse->removeLoop(loops[2], false);
        chorus->setName("Bridge");

        device().opens = device().closes = 0;
        // Attached so that an export that did use the device would be counted.
        engine->setAudioDevice(&device());
        // Sets the offset to the value read at the catch, so the check below shows whether
        // rendering the copies moved the song's own loop.
        loops[3]->setPlayPosOffset(shiftedPosition);
        const fs::path copied = dir / (std::string("copied") + (dither ? "1" : "0"));
        fs::create_directories(copied);
        // Must succeed before anything is rendered, as it brings the audio into the copies after
        // the song has already changed.
        ASSERT_TRUE(caught.copyAudio());
        EXPECT_TRUE(TonkEngine::renderIdeasToWav(copied.string(), caught, dither));
        EXPECT_TRUE(TonkEngine::writeIdeasToMidi(copied.string(), caught));
        engine->setAudioDevice(nullptr);
        // The engine is shared, so dithering is switched on again for the tests that follow.
        engine->setRenderDither(true);

        EXPECT_EQ(device().closes, 0);
        EXPECT_EQ(device().opens, 0);
        EXPECT_EQ(loops[3]->playPosOffset(), shiftedPosition) << "the song's own loop was played";
        const std::map<std::string, std::string> want = snapshot(own);
        const std::map<std::string, std::string> got = snapshot(copied);
        // 13 files in all. "Empty" adds none, and neither does the loop that was fading out.
        EXPECT_EQ(want.size(),
                  2u * 2u + 4u + 5u); // two mixes and MIDI files, the verse's 4 loops, the chorus's 5
        // With equal counts, finding each wanted path also proves that there is no file too many.
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [path, bytes] : want)
        {
            // Stops the test here, because the lookup below throws for a path that is missing.
            ASSERT_TRUE(got.count(path)) << path;
            EXPECT_TRUE(got.at(path) == bytes) << path;
        }
    }
}
