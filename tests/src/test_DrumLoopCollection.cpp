/*
 * Checks how a drum loop's file name becomes tempo, beat count, title, picture path and JSON, and
 * how a folder scan turns such files into a sorted collection. The error texts on stderr are part
 * of what is tested, so capture starts before the constructor that prints them and ends right
 * after it. The scan tests use one-byte files in temporary folders, as listing goes by name. The
 * last test instead reads the generated beats folder and decodes its audio, to compare the real
 * length with the one the name promises.
 */
#include "DrumLoopCollection.h"
#include "ResourcePath.h"
#include "Sample.h"
#include "WaveFile.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace
{
void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Comparing parsed values rather than text makes key order and spacing irrelevant, while an extra
// or missing key still fails.
Json::Value parse(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}
} // namespace

// Runs of spaces collapse in the display name, but the art path keeps them and swaps just the
// extension. Letters stuck to a number are dropped, so "120bpm" reads as 120.
TEST(DrumLoop, ParsesTheFileName)
{
    struct Case
    {
        const char* file;
        int bpm, beats;
        const char* display;
        const char* art;
    } cases[] = {
        {"120 16 Funk Groove.wav", 120, 16, "Funk Groove", "/f/120 16 Funk Groove.png"},
        {"90  8   Slow   Swing.ogg", 90, 8, "Slow Swing", "/f/90  8   Slow   Swing.png"},
        {"100 4 .wav", 100, 4, "", "/f/100 4 .png"},
        {"97 3 Odd Meter Take 2.wav", 97, 3, "Odd Meter Take 2", "/f/97 3 Odd Meter Take 2.png"},
        {"120bpm 8x Loose.wav", 120, 8, "Loose", "/f/120bpm 8x Loose.png"},
    };
    for (auto c : cases)
    {
        DrumLoop d(c.file, "/f");
        EXPECT_TRUE(d.isValid()) << c.file;
        EXPECT_EQ(d.file_name, c.file);
        EXPECT_EQ(d.bpm, c.bpm) << c.file;
        EXPECT_EQ(d.beats, c.beats) << c.file;
        EXPECT_EQ(d.display_name, c.display) << c.file;
        EXPECT_EQ(d.art, c.art) << c.file;
    }
    Json::Value o;
    DrumLoop("120 16 Funk Groove.wav", "/f").toJson(o);
    EXPECT_EQ(o, parse(R"({"file_name": "120 16 Funk Groove.wav", "display_name": "Funk Groove",
                          "art": "/f/120 16 Funk Groove.png", "bpm": 120, "beats": 16})"));
}

TEST(DrumLoop, InvalidNamesAreReportedNotFatal)
{
    // "100 4.wav" lacks the space after the beat count that makes "100 4 .wav" valid with an empty
    // title. The others have missing, zero or negative numbers, or one too large for a 32-bit int.
    const char* bad[] = {"100 4.wav",     "Beat.wav",        "abc 4 Beat.wav",         "120 0 Beat.wav",
                         "-5 4 Beat.wav", "120 -2 Beat.wav", "99999999999 4 Beat.wav", ".wav"};
    for (const char* name : bad)
    {
        testing::internal::CaptureStderr();
        DrumLoop d(name, "/f");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(d.isValid()) << name;
        EXPECT_EQ(err, std::string("***\nError: Invalid drum loop name:") + name + "***\n");
    }
}

TEST(DrumLoopCollection, ListsAudioFilesSortedAndSkipsTheRest)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    for (const char* f : {"90 8 Slow Swing.ogg", "120 16 Funk Groove.wav", "120 16 Funk Groove.png",
                          "100 4 Beat.WAV", "100 4.wav", "notes.txt", "abc 4 Name.wav", "100 4 Beat.wav"})
        touch(dir + "/" + f);
    // A folder whose name would parse as a loop must still be left out.
    std::filesystem::create_directory(dir + "/1 2 Folder.wav");

    testing::internal::CaptureStderr();
    DrumLoopCollection c(dir);
    std::string err = testing::internal::GetCapturedStderr();
    // Searched for rather than compared whole, so the order in which the folder yields the bad
    // names doesn't matter.
    EXPECT_NE(err.find("Invalid drum loop name:100 4.wav***"), std::string::npos);
    EXPECT_NE(err.find("Invalid drum loop name:abc 4 Name.wav***"), std::string::npos);

    ASSERT_EQ(c.size(), 3);
    // Names sort as text, not by tempo: "1" comes before "9", so 100 and 120 precede 90.
    EXPECT_EQ(c.at(0)->file_name, "100 4 Beat.wav");
    EXPECT_EQ(c.at(1)->file_name, "120 16 Funk Groove.wav");
    EXPECT_EQ(c.at(2)->file_name, "90 8 Slow Swing.ogg");
    EXPECT_EQ(c.at(-1), nullptr);
    EXPECT_EQ(c.at(3), nullptr);
    EXPECT_EQ(c.findByFileName("90 8 Slow Swing.ogg"), c.at(2));
    // Lookup matches a listed name exactly; it does not resolve paths or ignore case.
    EXPECT_EQ(c.findByFileName("../90 8 Slow Swing.ogg"), nullptr);
    EXPECT_EQ(c.findByFileName("100 4 Beat.WAV"), nullptr);

    Json::Value root;
    c.toJson(root);
    ASSERT_TRUE(root["drum_loop_collection"]["drum_loops"].isArray());
    ASSERT_EQ(root["drum_loop_collection"]["drum_loops"].size(), 3u);
    EXPECT_EQ(root["drum_loop_collection"]["drum_loops"][1]["display_name"].asString(), "Funk Groove");
    EXPECT_EQ(root["drum_loop_collection"]["drum_loops"][2]["art"].asString(), dir + "/90 8 Slow Swing.png");
    EXPECT_EQ(root["drum_loop_collection"].getMemberNames(), std::vector<std::string>{"drum_loops"});
}

TEST(DrumLoopCollection, EmptyAndMissingFolders)
{
    QTemporaryDir tmp;
    DrumLoopCollection empty(tmp.path().toStdString());
    Json::Value root;
    empty.toJson(root);
    EXPECT_EQ(root, parse(R"({"drum_loop_collection": {"drum_loops": []}})"));

    const std::string missing = tmp.path().toStdString() + "/nope";
    testing::internal::CaptureStderr();
    DrumLoopCollection none(missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open directory: " + missing + "\n");
    EXPECT_EQ(none.size(), 0);
    // Cleared so that the empty array left by the first collection can't satisfy the next check.
    root = Json::Value();
    none.toJson(root);
    EXPECT_EQ(root, parse(R"({"drum_loop_collection": {"drum_loops": []}})"));
}

TEST(DrumLoopCollection, GeneratedBeatsFolder)
{
    DrumLoopCollection c;
    // The folder name is appended directly, so resourcePath() has to end with a separator.
    EXPECT_EQ(c.folder(), std::string(resourcePath()) + "beats");
    ASSERT_GE(c.size(), 6);
    int oggs = 0, wavs = 0;
    for (int i = 0; i < c.size(); ++i)
    {
        const DrumLoop* d = c.at(i);
        if (i > 0)
        {
            // Strictly less, which also rules out duplicate names.
            EXPECT_LT(c.at(i - 1)->file_name, d->file_name);
        }
        EXPECT_FALSE(d->display_name.empty());
        EXPECT_TRUE(std::filesystem::exists(d->art)) << d->art;
        // The name promises the length: beats * 60 / bpm * 44100 frames, exactly.
        const long long frames = static_cast<long long>(d->beats) * 60 * 44100 / d->bpm;
        // A remainder would mean that the division above had cut off part of a frame. 16 beats at
        // 120 bpm give 16 * 60 * 44100 / 120 = 352800 frames, or 8 seconds.
        EXPECT_EQ(static_cast<long long>(d->beats) * 60 * 44100 % d->bpm, 0) << d->file_name;
        const std::string path = c.folder() + "/" + d->file_name;
        Sample s(path);
        ASSERT_TRUE(s.isLoaded()) << path;
        EXPECT_EQ(s.numFrames(), frames) << d->file_name;
        if (d->file_name.ends_with(".ogg"))
        {
            ++oggs;
        }
        else
        {
            ++wavs;
            float* data = nullptr;
            int n = 0;
            ASSERT_EQ(readWaveFile(path, &data, &n), 0);
            // n counts floats, two for each stereo frame.
            EXPECT_EQ(n, 2 * frames);
            // A loop with something in it, not clipped.
            float peak = 0.0f;
            for (int k = 0; k < n; ++k)
                peak = std::max(peak, std::fabs(data[k]));
            EXPECT_GT(peak, 0.5f);
            EXPECT_LT(peak, 0.95f);
            // The buffer from readWaveFile belongs to the caller and goes back through the
            // matching aligned free.
            tonkAlignedFree(data);
        }
    }
    EXPECT_GE(oggs, 1);
    EXPECT_GE(wavs, 3);
}
