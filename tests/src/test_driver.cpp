// The headless driver from outside: scripts in, protocol lines, WAV output and exported files out.
#include "CraftedFiles.h"
#include "MidiReader.h"
#include "Platform.h"
#include "Sanitized.h"
#include "TimedMidiEventList.h"
#include "WaveFile.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// What one run of the driver leaves behind. The replies and pushes are already unquoted and keep
// the order in which they were printed; output holds the whole standard output, for tests that
// look for other lines or want to show it on failure.
struct DriverRun
{
    // Stays -1 when the command could not be started, so a check for 0 fails in that case too.
    int exitCode = -1;
    std::vector<std::string> replies;
    std::vector<std::string> pushes;
    std::string output;
};

// Turns the JSON string literal of a protocol line back into its text. The literal is wrapped in
// brackets so that the reader gets an array as its root, and the size check then turns away a line
// with more than one value. Anything but a single string gives an empty text, the same as an empty
// reply.
std::string unquote(const std::string& literal)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse("[" + literal + "]", value)) << literal;
    return value.isArray() && value.size() == 1 && value[0].isString() ? value[0].asString() : "";
}

class DriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("moodloom_driver_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by an earlier run is cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The tests start the driver by a relative path, so the working directory matters. A fatal
        // failure here keeps the test body from running at all.
        ASSERT_TRUE(fs::exists("moodloom-driver")) << "run from the folder of the built executables";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the script to a file, runs the driver on it through the shell and sorts its standard
    // output into replies and pushes. The options go into the command line as they are, so callers
    // put quotes round paths and names with spaces. Standard error is dropped.
    DriverRun run(const std::string& script, const std::string& options = "")
    {
        fs::path scriptPath = dir / "script.txt";
        std::ofstream(scriptPath) << script;
        // A hang is a failure, not a stuck suite.
        std::string command =
            "timeout 120 ./moodloom-driver " + options + " '" + scriptPath.string() + "' 2>/dev/null";
        DriverRun result;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return result;
        char buffer[65536];
        size_t n;
        // Reads until the driver closes its end, before pclose collects the status. Appending by
        // count keeps the bytes as they came, whatever they hold.
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            result.output.append(buffer, n);
        int status = pclose(pipe);
        // When the 120 seconds run out, timeout itself exits with 124, so a hang shows up as an
        // exit code other than 0.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        size_t start = 0;
        while (start < result.output.size())
        {
            size_t end = result.output.find('\n', start);
            // A last line without a newline still counts: it ends at the end of the output, and
            // start then moves past the size and stops the loop.
            if (end == std::string::npos)
                end = result.output.size();
            std::string line = result.output.substr(start, end - start);
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. The 7 and the 6 below are the lengths of the prefixes with their space. Other
            // lines, such as the memory readings, stay in output only.
            if (line.rfind("@reply ", 0) == 0)
                result.replies.push_back(unquote(line.substr(7)));
            else if (line.rfind("@push ", 0) == 0)
                result.pushes.push_back(unquote(line.substr(6)));
            start = end + 1;
        }
        return result;
    }

    static Json::Value parse(const std::string& text)
    {
        Json::Value root;
        Json::Reader reader;
        EXPECT_TRUE(reader.parse(text, root)) << text;
        return root;
    }

    fs::path dir;
};
} // namespace

// Ten lines give three replies: the blank line and the ones starting with an exclamation mark get
// none, and the second getTransport comes after the quit. An unknown command and a JSON message
// are both answered with an empty reply.
TEST_F(DriverTest, RepliesToEveryMessageAndPushesWhatTheEngineSends)
{
    DriverRun r = run("getTransport\n"
                      "\n"
                      "noSuchCommand\n"
                      "{ \"keyboard\" : { \"enabled\" : true } }\n"
                      "!key press 90\n"
                      "!key press 90 autorepeat\n"
                      "!key release 90\n"
                      "!key press 46\n"
                      "!quit\n"
                      "getTransport\n");
    EXPECT_EQ(r.exitCode, 0);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(r.replies.size(), 3u) << r.output;
    EXPECT_TRUE(parse(r.replies[0]).isMember("transport"));
    EXPECT_EQ(r.replies[1], "");
    EXPECT_EQ(r.replies[2], "");
    std::vector<std::string> keyboardPushes;
    // The engine may push other things in between, so only the keyboard messages are counted. Four
    // key lines leave three of them: the autorepeated press sends no second note_on.
    for (const std::string& p : r.pushes)
        if (p.find("\"keyboard\"") != std::string::npos)
            keyboardPushes.push_back(p);
    ASSERT_EQ(keyboardPushes.size(), 3u) << r.output;
    // Compared as whole text, so the spacing is part of the check, and so is the type: the note is
    // a quoted string, the octave shift a bare number.
    EXPECT_EQ(keyboardPushes[0], "{ \"keyboard\" : { \"note_on\" : \"48\" } }");
    EXPECT_EQ(keyboardPushes[1], "{ \"keyboard\" : { \"note_off\" : \"48\" } }");
    EXPECT_EQ(keyboardPushes[2], "{ \"keyboard\" : { \"octave_shift\" : 1 } }");
}

// The soak's reading: resident size and the heap, and with trim the size once the free heap is returned.
TEST_F(DriverTest, MemoryLinesGiveTheResidentSizeAndTheHeap)
{
    // Three memory lines but two readings are expected: the one with an unknown argument prints
    // none and does not make the driver fail.
    DriverRun r = run("!memory\n!memory trim\n!memory everything\ngetTransport\n");
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::map<std::string, long long>> readings;
    size_t start = 0;
    // The readings are picked from the raw output, as run() does not collect them. Each search
    // goes on from the end of the line found before.
    while ((start = r.output.find("@memory ", start)) != std::string::npos)
    {
        const size_t end = r.output.find('\n', start);
        std::istringstream fields(unquote(r.output.substr(start + 8, end - start - 8)));
        std::map<std::string, long long> reading;
        // Fields are split at white space and then at the equals sign, so rss_kb=5120 becomes the
        // entry rss_kb with the value 5120.
        for (std::string field; fields >> field;)
        {
            const size_t equals = field.find('=');
            ASSERT_NE(equals, std::string::npos) << field;
            reading[field.substr(0, equals)] = std::stoll(field.substr(equals + 1));
        }
        readings.push_back(reading);
        start = end;
    }
    ASSERT_EQ(readings.size(), 2u) << r.output;
    for (auto& reading : readings)
    {
        // The index operator creates a missing entry with the value 0, so this also fails when the
        // field was not printed.
        EXPECT_GT(reading["rss_kb"], 0);
        EXPECT_GE(reading["heap_free"], 0);
#if !defined(MOODLOOM_SANITIZED)
        // The engine's tape and buffers at least (a sanitizer's allocator reports no heap).
        EXPECT_GT(reading["heap_in_use"], 1 << 20);
#endif
    }
    // Asked with count, since the index operator would create the very entry that must be absent.
    EXPECT_EQ(readings[0].count("rss_after_trim_kb"), 0u);
    EXPECT_GT(readings[1]["rss_after_trim_kb"], 0);
    // Only getTransport is a message; the memory lines add nothing to the replies.
    EXPECT_EQ(r.replies.size(), 1u);
}

TEST_F(DriverTest, RecordsWhatItProcessesAsA16BitWav)
{
    fs::path out = dir / "out.wav";
    DriverRun r = run("!process 1000\n", "--out '" + out.string() + "'");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(fs::exists(out));
    // A header of 44 bytes, then 1000 frames of two channels with 2 bytes each: 4000 bytes.
    EXPECT_EQ(fs::file_size(out), 44u + 4000u);
    float* samples = nullptr;
    int numSamples = 0;
    ASSERT_EQ(readWaveFile(out.string(), &samples, &numSamples), 0);
    // The reader counts the samples of both channels, so 1000 frames are 2000 samples.
    EXPECT_EQ(numSamples, 2000);
    // The buffer that readWaveFile hands out belongs to the caller, who has to release it with
    // this function.
    tonkAlignedFree(samples);
}

TEST_F(DriverTest, AKilledRecordingLeavesAValidWavAndARecordingEndsAtItsLimit)
{
    fs::path out = dir / "killed.wav";
    std::ofstream(dir / "long.txt") << "!process 100000\n!wait 60000\n";
    // Started with fork and execl instead of run(), because the test needs the process id of the
    // driver itself to kill it.
    pid_t pid = fork();
    if (pid == 0)
    {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl("./moodloom-driver", "moodloom-driver", "--out", out.c_str(), (dir / "long.txt").c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. Leaving by _exit keeps the child from running the test
        // program's exit handlers and from flushing its copied output buffers a second time.
        _exit(127);
    }
    // Killed while it waits, once everything it processed is in the file.
    const uintmax_t expected = 44u + 100000u * 4u;
    // Polls every 10 ms, 6000 times at most, so it gives up after about a minute and the size
    // check below then fails.
    for (int i = 0; i < 6000 && !(fs::exists(out) && fs::file_size(out) >= expected); ++i)
        usleep(10000);
    // SIGKILL cannot be caught, so the driver gets no chance to complete the header on its way
    // out.
    kill(pid, SIGKILL);
    // Waits until the process is really gone, which also keeps it from staying behind as a zombie.
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(fs::file_size(out), expected);
    float* samples = nullptr;
    int numSamples = 0;
    // The header holds the sizes of its last update, a second of audio ago at most.
    ASSERT_EQ(readWaveFile(out.string(), &samples, &numSamples), 0);
    // With the header up to 44100 frames behind, at least 55900 of the 100000 frames are declared,
    // which is 111800 samples.
    EXPECT_GE(numSamples, (100000 - 44100) * 2);
    EXPECT_LE(numSamples, 100000 * 2);
    tonkAlignedFree(samples);

    fs::path limited = dir / "limited.wav";
    std::ofstream(dir / "short.txt") << "!process 5000\n";
    // The order of the redirections matters: standard error is first pointed at the pipe, and only
    // then is standard output thrown away. The other way round both would be lost.
    std::string command = "./moodloom-driver --out '" + limited.string() + "' --out-max-frames 1000 '" +
                          (dir / "short.txt").string() + "' 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string errors;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        errors.append(buffer, n);
    // Reaching the limit ends the recording, not the run: the driver still exits with 0.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(errors.find("Recording reached the 4 GiB limit of the WAV format"), std::string::npos)
        << errors;
    // Of the 5000 frames processed, the first 1000 are kept: 4044 bytes with the header.
    EXPECT_EQ(fs::file_size(limited), 44u + 1000u * 4u);
    ASSERT_EQ(readWaveFile(limited.string(), &samples, &numSamples), 0);
    EXPECT_EQ(numSamples, 2000);
    tonkAlignedFree(samples);
}

TEST_F(DriverTest, InputsComeFromTheCommandLineAndFeedTheInputInstrument)
{
    // A loud input file makes the input instrument's level meter move.
    fs::path input = dir / "in.wav";
    {
        // Describes 4410 stereo frames of 16 bits, a tenth of a second, to match the samples
        // written below. The block around it closes the file, so everything is on disk before the
        // driver opens it.
        WaveHeaderWriter header(2, 44100, 16, 4410);
        char bytes[64];
        int n = header.read(bytes, sizeof(bytes));
        std::ofstream f(input, std::ios::binary);
        f.write(bytes, n);
        for (int i = 0; i < 4410 * 2; ++i)
        {
            // i / 2 is the frame number, so both channels get the same value. Ten frames high and
            // ten low make a square wave of 2205 Hz at about half of full scale.
            int16_t v = (i / 2) % 20 < 10 ? 16000 : -16000;
            f.write(reinterpret_cast<const char*>(&v), 2);
        }
    }
    DriverRun r = run("loadInstrument:501\n"
                      "getInstrument\n"
                      "!process 2048\n",
                      "--inputs 'Mic,Line In' --input-wav '" + input.string() + "'");
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    Json::Value instrument = parse(r.replies[1]);
    EXPECT_EQ(instrument["instrument"]["id"].asInt(), 501);
    // The second of the two names given with --inputs.
    EXPECT_EQ(instrument["instrument"]["name"].asString(), "Line In");
    bool meter = false;
    for (const std::string& p : r.pushes)
    {
        if (p.find("input_vu_meter") == std::string::npos)
            continue;
        Json::Value v = parse(p);
        // One push above 0.1 is enough; the others may be lower.
        meter = meter || v["input_vu_meter"]["value"].asDouble() > 0.1;
    }
    EXPECT_TRUE(meter) << r.output;
}

// One song taken through its whole life. The order of the script matters: both early tempo changes
// come while the song holds only the beat, the third after a take was recorded. The twelve
// messages are numbered from 0 in the replies, without the process, render and export lines, so
// the ideas are reply 9 and the transport is reply 11.
TEST_F(DriverTest, RecordsCommitsPlaysADrumLoopRetimesAndExports)
{
    fs::path exportDir = dir / "export";
    fs::path render = dir / "idea.wav";
    DriverRun r = run("loadDrumLoopByIndex:0\n"
                      "playDrumLoop\n"
                      "setTempo->100\n"
                      "setTempo->90\n"
                      "{ \"loop_recorder\" : { \"record\" : true } }\n"
                      "noteOn->60\n"
                      "!process 22050\n"
                      "noteOff->60\n"
                      "!process 22050\n"
                      "{ \"loop_recorder\" : { \"record\" : false } }\n"
                      "createLoopFromLoopRecorder\n"
                      "getIdeaCollection\n"
                      "setTempo->120\n"
                      "getTransport\n"
                      "!process 4096\n"
                      "!render " +
                      render.string() + "\n!export " + exportDir.string() + "\n");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.replies.size(), 12u) << r.output;

    // The beat, re-timed by both tempo changes while the song held nothing else, and the take.
    Json::Value ideas = parse(r.replies[9]);
    ASSERT_EQ(ideas["idea_collection"]["ideas"].size(), 1u) << r.replies[9];
    Json::Value loops = ideas["idea_collection"]["ideas"][0]["loops"];
    ASSERT_EQ(loops.size(), 2u) << r.replies[9];
    // The length must follow the second tempo, 90: a beat loop of 4 beats lasts 4 * 60 / 90 =
    // 2.667 seconds.
    EXPECT_NEAR(loops[0]["length_seconds"].asDouble(), loops[0]["num_beats"].asInt() * 60.0 / 90.0, 1e-4);
    Json::Value take = loops[1];
    ASSERT_GE(take["notes"].size(), 1u) << r.replies[9];
    EXPECT_EQ(take["notes"][0]["note"].asInt(), 60);
    // Now that the song holds a recorded loop, its tempo stays.
    EXPECT_DOUBLE_EQ(parse(r.replies[11])["transport"]["bpm"].asDouble(), 90.0);

    // The render is as long as the longest loop of the idea.
    double longest = 0.0;
    for (const Json::Value& loop : loops)
        longest = std::max(longest, loop["length_seconds"].asDouble());
    ASSERT_TRUE(fs::exists(render));
    // Four bytes for each stereo frame, with the length in seconds rounded to the nearest frame.
    EXPECT_EQ(fs::file_size(render), 44u + 4u * static_cast<uintmax_t>(std::llround(longest * 44100.0)));

    // The export: the idea's mix beside the folder of its loops, and its notes.
    fs::path mix = exportDir / "A New Idea.wav";
    fs::path loopFolder = exportDir / "A New Idea";
    fs::path midi = exportDir / "A New Idea.mid";
    ASSERT_TRUE(fs::exists(mix)) << r.output;
    // The files are numbered by the loop's place in the idea: loop0 is the beat, loop1 the take.
    for (const char* name : {"loop0.wav", "loop1.wav"})
    {
        float* samples = nullptr;
        int numSamples = 0;
        ASSERT_EQ(readWaveFile((loopFolder / name).string(), &samples, &numSamples), 0) << name;
        EXPECT_GT(numSamples, 0);
        tonkAlignedFree(samples);
    }
    float* samples = nullptr;
    int numSamples = 0;
    ASSERT_EQ(readWaveFile((loopFolder / "loop1.wav").string(), &samples, &numSamples), 0);
    // Rounded to whole frames first and doubled afterwards, because the count covers both
    // channels.
    EXPECT_EQ(numSamples, 2 * std::llround(take["length_seconds"].asDouble() * 44100.0));
    tonkAlignedFree(samples);

    MidiReader reader;
    ASSERT_EQ(reader.open(midi.string()), 0);
    std::vector<TimedMidiEventList> tracks;
    reader.read(tracks);
    reader.close();
    ASSERT_EQ(tracks.size(), 2u);
    bool noteOn60 = false;
    // Each event pairs a time with a message; for a note-on the first data byte is the note
    // number, here the 60 played in the script.
    for (const TimedMidiEvent& e : tracks[1])
        noteOn60 = noteOn60 || (e.second.isNoteOn() && e.second.m_data1 == 60);
    EXPECT_TRUE(noteOn60);
}

// The collection still lists the file, and each command still gets its reply; the failure only
// shows in the idea collection, which stays empty.
TEST_F(DriverTest, AnotherResourceFolderAndADrumLoopThatDoesNotDecode)
{
    fs::path resources = dir / "res";
    fs::create_directories(resources / "beats");
    std::ofstream(resources / "beats" / "120 4 Broken.wav") << "not a wave file";
    DriverRun r = run("getDrumLoopCollection\n"
                      "loadDrumLoopByIndex:0\n"
                      "playDrumLoop\n"
                      "setTempo->90\n"
                      "getIdeaCollection\n",
                      "--resources '" + resources.string() + "'");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.replies.size(), 5u) << r.output;
    Json::Value drums = parse(r.replies[0])["drum_loop_collection"]["drum_loops"];
    ASSERT_EQ(drums.size(), 1u) << r.replies[0];
    EXPECT_EQ(drums[0]["file_name"].asString(), "120 4 Broken.wav");
    // A file that holds no audio is no loaded drum loop: nothing is played or re-timed.
    EXPECT_EQ(parse(r.replies[4])["idea_collection"]["ideas"].size(), 0u) << r.replies[4];
}

// A name is everything after the first colon, colons included.
TEST_F(DriverTest, ABeatWhoseNameHoldsAColonLoadsAndPlays)
{
    fs::path resources = dir / "res";
    fs::create_directories(resources / "beats");
    // The scratch file lies outside the beats folder, so it cannot turn up as a second drum loop.
    crafted::writeBytes((resources / "beats" / "120 4 Clap: Double.ogg").string(),
                        crafted::validOgg((dir / "scratch.ogg").string()));
    DriverRun r = run("loadDrumLoopByName:120 4 Clap: Double.ogg\n"
                      "playDrumLoop\n"
                      "getIdeaCollection\n",
                      "--resources '" + resources.string() + "'");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.replies.size(), 3u) << r.output;
    Json::Value ideas = parse(r.replies[2])["idea_collection"]["ideas"];
    ASSERT_EQ(ideas.size(), 1u) << r.replies[2];
    ASSERT_EQ(ideas[0]["loops"].size(), 1u) << r.replies[2];
    // The loop is named without the leading numbers and the extension, and the 4 in the file name
    // comes back as its number of beats.
    EXPECT_EQ(ideas[0]["loops"][0]["name"].asString(), "Clap: Double");
    EXPECT_EQ(ideas[0]["loops"][0]["num_beats"].asInt(), 4);
}

TEST_F(DriverTest, CraftedContentAtStartUpAndAsDrumLoopsIsSkippedAndTheEngineAnswers)
{
    fs::path resources = dir / "res";
    fs::path beats = resources / "beats";
    fs::create_directories(beats);
    // The default instrument's descriptor is a FIFO: reading it would block the start for good.
    fs::path classic = resources / "instruments" / "00_essentials" / "classic";
    fs::create_directories(classic);
    ASSERT_TRUE(crafted::makeFifo((classic / "instrument.quill").string()));
    const crafted::Bytes ogg = crafted::validOgg((dir / "scratch.ogg").string());
    // The header claims 536870913 comments, far more than the small file can hold.
    crafted::writeBytes((beats / "120 4 Comments.ogg").string(), crafted::withCommentCount(ogg, 0x20000001u));
    // The last granule position of a Vorbis stream gives its length in samples. 1 shifted by 40 is
    // about 1.1 trillion, or some 288 days at 44100 per second.
    crafted::writeBytes((beats / "120 4 Huge.ogg").string(), crafted::withLastGranule(ogg, 1ull << 40));
    ASSERT_TRUE(crafted::makeFifo((beats / "120 4 Fifo.wav").string()));
    fs::create_directories(beats / "120 4 Folder.wav");

    DriverRun r = run("getDrumLoopCollection\n"
                      "loadDrumLoopByName:120 4 Comments.ogg\n"
                      "playDrumLoop\n"
                      "loadDrumLoopByName:120 4 Huge.ogg\n"
                      "playDrumLoop\n"
                      "getIdeaCollection\n"
                      "getTransport\n",
                      "--resources '" + resources.string() + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.replies.size(), 7u) << r.output;
    Json::Value drums = parse(r.replies[0])["drum_loop_collection"]["drum_loops"];
    // Four entries lie in the folder, but the FIFO and the directory are left out although their
    // names end in .wav. The two damaged files are regular ones and are listed; they fail only
    // when loaded.
    ASSERT_EQ(drums.size(), 2u) << r.replies[0];
    EXPECT_EQ(drums[0]["file_name"].asString(), "120 4 Comments.ogg");
    EXPECT_EQ(drums[1]["file_name"].asString(), "120 4 Huge.ogg");
    // These messages have to come on standard output, since run() discards standard error. The
    // last one is only the start of its line. It is made a std::string because all elements of the
    // list must have the same type.
    for (const std::string& line :
         {"Skipped " + (classic / "instrument.quill").string() + ": not a regular file",
          "Skipped " + (beats / "120 4 Fifo.wav").string() + ": not a regular file",
          "Skipped " + (beats / "120 4 Folder.wav").string() + ": not a regular file",
          "Failed to load " + (beats / "120 4 Comments.ogg").string(),
          std::string("Refused Ogg Vorbis stream ")})
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
    EXPECT_EQ(parse(r.replies[5])["idea_collection"]["ideas"].size(), 0u) << r.replies[5];
    // The last command of the script is still answered, so neither damaged file stopped the
    // engine.
    EXPECT_TRUE(parse(r.replies[6]).isMember("transport"));
}
