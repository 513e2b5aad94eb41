/*
 * Tests MidiWriter and MidiReader against exact bytes, against each other and against the Python
 * library mido. Files are built by hand from header() and chunk(), or written to a temporary
 * folder that lives as long as one test, and are then read into one event list per track. Event
 * times are microseconds in memory and ticks of 1/960 beat in the files of our writer, so many
 * expected values are conversions between the two. The later tests fix how tempo events time the
 * notes, in their own track and in the tracks after it.
 */
#include "MidiReader.h"
#include "MidiWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

class MidiFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's files.
        m_dir = fs::temp_directory_path() / ("moodloom_midi_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    static Bytes load(const std::string& p)
    {
        // A file that can't be opened gives an empty vector, which then fails the comparison in
        // the calling test.
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void save(const std::string& p, const Bytes& b)
    {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }

    // Writes one file with the given tracks; returns its bytes.
    Bytes writeFile(const std::string& name, const std::vector<TimedMidiEventList>& lists, float tempo,
                    double seconds, int reps)
    {
        // The order matters: open, one writeTrack per list, then close, and only then is the file
        // loaded, because the header's track count is complete only at the end. The checks are
        // EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
        MidiWriter w;
        EXPECT_EQ(w.open(path(name)), 0);
        for (const auto& l : lists)
            EXPECT_EQ(w.writeTrack(tempo, l, seconds, reps), 0);
        EXPECT_EQ(w.close(), 0);
        return load(path(name));
    }

    // Reads a file of the test's folder; returns the first error of opening and reading.
    int readFile(const std::string& name, std::vector<TimedMidiEventList>& tracks) const
    {
        MidiReader r;
        const int error = r.open(path(name));
        return error != 0 ? error : r.read(tracks);
    }

    fs::path m_dir;
};

// Format 1, one track and 0x03C0 = 960 ticks per quarter note.
const Bytes kHeader1 = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0};
// What the writer puts at the start of a track, both at tick 0: a tempo of 0x07A120 = 500000 us
// per quarter note, which is 120 BPM, and a 4/4 time signature.
const Bytes kTempoAndSignature = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00,
                                  0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a header chunk with big-endian fields. The track count stays 1 whatever follows, so tests
// that expect four tracks, or none, also show that the reader goes by the chunks it finds and not
// by this count. The length changes only the number written, not the bytes that follow.
Bytes header(uint16_t format = 1, uint16_t division = 960, uint32_t length = 6)
{
    return {'M',
            'T',
            'h',
            'd',
            uint8_t(length >> 24),
            uint8_t(length >> 16),
            uint8_t(length >> 8),
            uint8_t(length),
            uint8_t(format >> 8),
            uint8_t(format),
            0,
            1,
            uint8_t(division >> 8),
            uint8_t(division)};
}

// Builds a chunk whose length field can differ from its data. -1 means the true size; the
// parameter is 64 bits wide so that claims such as 0x80000000 stay positive and can't be taken for
// that default.
Bytes chunk(const char* id, const Bytes& data, int64_t lengthOverride = -1)
{
    const uint32_t n = lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(data.size());
    Bytes b = {uint8_t(id[0]),   uint8_t(id[1]),   uint8_t(id[2]),  uint8_t(id[3]),
               uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Delta time 0, then the end-of-track meta event with no data.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};
// Note 60 on at tick 0 and off at tick 960 (0.5 s at 120 BPM).
const Bytes kNote = {0x00, 0x90, 60, 100, 0x87, 0x40, 0x80, 60, 0};

int readBytes(const Bytes& file, std::vector<TimedMidiEventList>& tracks)
{
    MidiReader r;
    // Opening must succeed even for damaged or empty input: what is wrong with the bytes is
    // reported by read, whose result the callers compare.
    EXPECT_EQ(r.openMemory(file.data(), file.size()), 0);
    return r.read(tracks);
}

// Packs status and first data byte into one number for short comparisons: note-on of note 60 on
// channel 0 is 0x90 * 256 + 60 = 0x903C. The second data byte, such as the velocity, is left out,
// so a test that cares about it must check it separately.
std::vector<std::pair<int64_t, int>> summary(const TimedMidiEventList& l)
{
    std::vector<std::pair<int64_t, int>> out;
    for (const auto& e : l)
        out.push_back({e.first, e.second.m_status * 256 + e.second.m_data1});
    return out;
}
} // namespace

TEST_F(MidiFileTest, EmptyTrackHasTempoSignatureAndEndAtTheLoopLength)
{
    // 2 s at 120 BPM are 4 beats or 3840 ticks, which is 30 * 128 and so written 0x9E 0x00. Two
    // repetitions double it to 7680 = 60 * 128, or 0xBC 0x00. The end event thus keeps the loop
    // length even when there are no notes.
    const Bytes one = writeFile("one.mid", {TimedMidiEventList()}, 120.0f, 2.0, 1);
    EXPECT_EQ(
        one, concat({kHeader1, chunk("MTrk", concat({kTempoAndSignature, {0x9E, 0x00, 0xFF, 0x2F, 0x00}}))}));
    const Bytes two = writeFile("two.mid", {TimedMidiEventList()}, 120.0f, 2.0, 2);
    EXPECT_EQ(
        two, concat({kHeader1, chunk("MTrk", concat({kTempoAndSignature, {0xBC, 0x00, 0xFF, 0x2F, 0x00}}))}));
}

TEST_F(MidiFileTest, TrackCountIsPatchedIntoTheHeader)
{
    const Bytes none = writeFile("none.mid", {}, 120.0f, 1.0, 1);
    // With no tracks the file is the 14-byte header alone; its bytes 10 and 11 hold the count.
    ASSERT_EQ(none.size(), 14u);
    EXPECT_EQ(none[10], 0);
    EXPECT_EQ(none[11], 0);
    const Bytes two = writeFile("two.mid", {TimedMidiEventList(), TimedMidiEventList()}, 120.0f, 1.0, 1);
    EXPECT_EQ(two[10], 0);
    EXPECT_EQ(two[11], 2);
}

TEST_F(MidiFileTest, WriteVarLenUsesTheFewestGroups)
{
    // Each byte carries 7 bits, and all but the last have the high bit set: 128 is 1 * 128 + 0,
    // hence 0x81 0x00. The cases sit on both sides of a length change, up to 2^28 - 1, the largest
    // value four bytes can hold.
    const std::pair<uint32_t, Bytes> cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {268435455, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases)
    {
        MidiWriter w;
        // The quantity goes into the track buffer in memory, so no file has to be open.
        w.beginTrackBuffer();
        EXPECT_EQ(w.writeVarLen(c.first), int(c.second.size())) << c.first;
        EXPECT_EQ(w.trackBuffer(), c.second) << c.first;
    }
}

TEST_F(MidiFileTest, TicksFollowTheSinglePrecisionRate)
{
    TimedMidiEventList l;
    l.push_back({0, MidiMessage(0x90, 60, 64)});
    l.push_back({500000, MidiMessage(0x80, 60, 64)});
    // 500000 us would be tick 960 exactly, yet 959 is expected, and the second round is one tick
    // short as well. The end lands on the full 7680. These bytes pin that behaviour, so computing
    // the rate in double precision would change the files and fail here.
    const Bytes file = writeFile("ticks.mid", {l}, 120.0f, 2.0, 2);
    // on @0, off @959, on @3839, off @4799, end @7680.
    const Bytes events = {0x00, 0x90, 60,   64,   0x87, 0x3F, 0x80, 60,   64,   0x96, 0x40, 0x90,
                          60,   64,   0x87, 0x40, 0x80, 60,   64,   0x96, 0x41, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(file, concat({kHeader1, chunk("MTrk", concat({kTempoAndSignature, events}))}));

    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readFile("ticks.mid", tracks), 0);
    ASSERT_EQ(tracks.size(), 1u);
    // Tick 959 reads back as 499479 us, 3839 as 1999479, 4799 as 2499479.
    const std::vector<std::pair<int64_t, int>> expect = {
        {0, 0x903C}, {499479, 0x803C}, {1999479, 0x903C}, {2499479, 0x803C}};
    EXPECT_EQ(summary(tracks[0]), expect);
}

TEST_F(MidiFileTest, ReadingTick960At120BpmGivesHalfASecond)
{
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", concat({kNote, kEnd}))}), tracks), 0);
    ASSERT_EQ(tracks.size(), 1u);
    // The tick is exact here because the bytes are made by hand; the 499479 us of the test above
    // come from the writer's tick 959, not from the reader.
    const std::vector<std::pair<int64_t, int>> expect = {{0, 0x903C}, {500000, 0x803C}};
    EXPECT_EQ(summary(tracks[0]), expect);
}

TEST_F(MidiFileTest, WriterGrowsItsBufferAndNeverGoesBackInTime)
{
    // 40000 events need far more than the initial track buffer; some are out of order.
    TimedMidiEventList l;
    // Events with i % 7 == 3 lie 5 ms too early, behind the event before them. The first of these,
    // i = 3, even gets the negative time -2000.
    for (int i = 0; i < 40000; ++i)
        l.push_back({int64_t(i) * 1000 + (i % 7 == 3 ? -5000 : 0), MidiMessage(i % 2 ? 0x80 : 0x90, 60, 64)});
    const Bytes file = writeFile("big.mid", {l}, 97.5f, 41.0, 1);
    ASSERT_GT(file.size(), MidiWriter::TRACK_BUFFER_SIZE);
    // The track length sits in bytes 18 to 21, after the 14-byte header and the 4-byte chunk id.
    // It must count everything after byte 22, which fails if the length were fixed before the
    // buffer had grown.
    const uint32_t len =
        uint32_t(file[18]) << 24 | uint32_t(file[19]) << 16 | uint32_t(file[20]) << 8 | file[21];
    EXPECT_EQ(len, file.size() - 22);

    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readBytes(file, tracks), 0);
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_EQ(tracks[0].size(), l.size());
    // An event that lies in the past is kept but moved up to the time already reached, so the
    // count stays the same and times may repeat but not fall.
    for (size_t i = 1; i < tracks[0].size(); ++i)
        ASSERT_GE(tracks[0][i].first, tracks[0][i - 1].first) << i;
    // At 97.5 BPM a tick lasts about 641 us, so the tolerance is roughly three ticks.
    EXPECT_NEAR(double(tracks[0].back().first), 39999000.0, 2000.0);
}

TEST_F(MidiFileTest, HugeGapsStayValidQuantities)
{
    // An hour between two events at 200 BPM is more ticks than one quantity holds.
    TimedMidiEventList l;
    l.push_back({0, MidiMessage(0x90, 60, 64)});
    // 50 hours at 200 BPM are 600000 beats or 576000000 ticks, more than twice the four-byte
    // maximum of 268435455. The factor is int64_t because the product, 1.8e11, does not fit an
    // int.
    l.push_back({int64_t(50) * 3600 * 1000000, MidiMessage(0x80, 60, 64)});
    const Bytes file = writeFile("gap.mid", {l}, 200.0f, 50.0 * 3600, 1);
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readBytes(file, tracks), 0);
    ASSERT_EQ(tracks.size(), 1u);
    // Whatever the writer uses to bridge the gap must not come back as an event: two went in and
    // two come out.
    ASSERT_EQ(tracks[0].size(), 2u);
    EXPECT_NEAR(double(tracks[0][1].first), 50.0 * 3600e6, 1e3);
}

TEST_F(MidiFileTest, MissingFileAndUnopenedReader)
{
    MidiReader r;
    std::vector<TimedMidiEventList> tracks;
    // Reading before a successful open is an error and leaves the caller's list alone; the same
    // holds after the failed open below.
    EXPECT_EQ(r.read(tracks), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(r.open(path("nothing.mid")), 1);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("Failed to open MIDI file: " + path("nothing.mid")),
        std::string::npos);
    EXPECT_EQ(r.read(tracks), 1);
    EXPECT_TRUE(tracks.empty());

    MidiWriter w;
    // The writer does not create missing folders. Closing after the failed open still counts as
    // success.
    EXPECT_EQ(w.open((m_dir / "no" / "such" / "dir.mid").string()), 1);
    EXPECT_EQ(w.close(), 0);
}

TEST_F(MidiFileTest, DamagedFilesAreReadAsFarAsTheyMakeSense)
{
    struct Case
    {
        const char* name;
        Bytes file;
        int result;
        // Number of events expected in each track that the file adds; empty when read must add
        // none.
        std::vector<size_t> trackSizes;
    };
    const Bytes good = concat({kNote, kEnd});
    const Bytes plainHeader = header();
    // A tempo of zero and one of 0x0F4240 = 1000000 us per quarter note, or 60 BPM. The loop over
    // the cases does not use them; they serve the timing checks after it.
    const Bytes tempo0 = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00};
    const Bytes tempo60 = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    // A fault in the header rejects the whole file with 1, while damage after it costs at most the
    // rest of one track and still returns 0. An MTrk chunk adds a list even when it is empty; an
    // unknown chunk adds none. In "truncated inside a note" the seven bytes hold a full note-on
    // and just the status of the note-off, so one event remains. A length past the end is cut to
    // the data present, and one with the top bit set makes an empty track, after which reading
    // goes on with the next chunk.
    const Case cases[] = {
        {"good", concat({header(), chunk("MTrk", good)}), 0, {2}},
        {"format 0", concat({header(0), chunk("MTrk", good)}), 1, {}},
        {"format 2", concat({header(2), chunk("MTrk", good)}), 1, {}},
        {"not MThd", concat({chunk("RIFF", Bytes(6, 0)), chunk("MTrk", good)}), 1, {}},
        {"header length 8", concat({header(1, 960, 8), Bytes{0, 0}, chunk("MTrk", good)}), 1, {}},
        {"division 0", concat({header(1, 0), chunk("MTrk", good)}), 1, {}},
        {"SMPTE division", concat({header(1, 0xE728), chunk("MTrk", good)}), 1, {}},
        {"short header", Bytes(plainHeader.begin(), plainHeader.begin() + 13), 1, {}},
        {"empty file", {}, 1, {}},
        {"header only", header(), 0, {}},
        {"empty tracks keep their places",
         concat({header(), chunk("MTrk", {}), chunk("MTrk", good), chunk("MTrk", {}), chunk("MTrk", good)}),
         0,
         {0, 2, 0, 2}},
        {"unknown chunks skipped",
         concat({header(), chunk("JUNK", Bytes(5, 0xFF)), chunk("MTrk", good), chunk("XXXX", {}),
                 chunk("MTrk", good)}),
         0,
         {2, 2}},
        {"unknown chunk claims past the end",
         concat({header(), chunk("MTrk", good), chunk("JUNK", {1}, 1000)}),
         0,
         {2}},
        {"endless quantity ends the track",
         concat(
             {header(), chunk("MTrk", concat({kNote, Bytes(64, 0xFF), kNote, kEnd})), chunk("MTrk", good)}),
         0,
         {2, 2}},
        {"five-byte quantity",
         concat({header(), chunk("MTrk", {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1})}),
         0,
         {0}},
        {"truncated inside a note",
         concat({header(), chunk("MTrk", Bytes(good.begin(), good.begin() + 7), 13)}),
         0,
         {1}},
        {"truncated inside a quantity",
         concat({header(), chunk("MTrk", {0x00, 0x90, 60, 1, 0x87}, 13)}),
         0,
         {1}},
        {"track length past the end", concat({header(), chunk("MTrk", kNote, 0x7FFFFFFF)}), 0, {2}},
        {"negative track length",
         concat({header(), chunk("MTrk", {}, 0x80000000), chunk("MTrk", good)}),
         0,
         {0, 2}},
        {"sysex skipped",
         concat({header(), chunk("MTrk", concat({{0x00, 0xF0, 0x05, 0x43, 0x12, 0x00, 0x07, 0xF7}, good}))}),
         0,
         {2}},
        {"sysex without end",
         concat({header(), chunk("MTrk", {0x00, 0x90, 60, 1, 0x00, 0xF0, 1, 2, 3})}),
         0,
         {1}},
        {"meta claims past the end",
         concat({header(), chunk("MTrk", concat({kNote, {0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}}))}),
         0,
         {2}},
        {"end of track with a length still ends the track",
         concat({header(), chunk("MTrk", concat({kNote, {0x00, 0xFF, 0x2F, 0x01, 0x00}, kNote})),
                 chunk("MTrk", good)}),
         0,
         {2, 2}},
        {"padding after the end of track",
         concat({header(), chunk("MTrk", concat({good, Bytes(9, 0x00)})), chunk("MTrk", good)}),
         0,
         {2, 2}},
    };
    for (const Case& c : cases)
    {
        std::vector<TimedMidiEventList> tracks;
        tracks.push_back(TimedMidiEventList()); // already there: kept, the file's tracks appended
        EXPECT_EQ(readBytes(c.file, tracks), c.result) << c.name;
        std::vector<size_t> sizes;
        // Starts at 1 to leave out the list put there beforehand, so a rejected file gives an
        // empty result here.
        for (size_t i = 1; i < tracks.size(); ++i)
            sizes.push_back(tracks[i].size());
        EXPECT_EQ(sizes, c.trackSizes) << c.name;
    }

    // Tempo 0 is ignored: the 120 BPM before it still times the notes.
    std::vector<TimedMidiEventList> tracks;
    // No tempo was set before the zero one, so this also shows that 120 BPM is the starting tempo.
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", concat({tempo0, good}))}), tracks), 0);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0][1].first, 500000);
    // A real tempo applies to later events, in later tracks too; a tempo of another length does not.
    tracks.clear();
    // A tempo event with four data bytes instead of three. It follows the valid one, so the
    // 1000000 us below prove that it was passed over and 60 BPM stayed in force.
    const Bytes badTempo = {0x00, 0xFF, 0x51, 0x04, 0x00, 0x00, 0x01, 0x00};
    ASSERT_EQ(
        readBytes(concat({header(), chunk("MTrk", concat({tempo60, badTempo, good})), chunk("MTrk", good)}),
                  tracks),
        0);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0][1].first, 1000000);
    EXPECT_EQ(tracks[1][1].first, 1000000);
}

TEST_F(MidiFileTest, EveryPrefixOfAFileIsReadWithoutHarm)
{
    TimedMidiEventList l;
    // Four on/off pairs, 125 ms apart, the last event at 875 ms and so inside the loop of 1 s.
    for (int i = 0; i < 8; ++i)
        l.insertEvent(i * 125000, MidiMessage(i % 2 ? 0x80 : 0x90, 60 + i / 2, 64));
    const Bytes file = writeFile("full.mid", {l, l}, 120.0f, 1.0, 2);
    size_t lastEvents = 0;
    // Cuts the file at each possible length, the full one included. Below 14 bytes the header is
    // incomplete and read fails; from there on, the events that are whole are returned.
    for (size_t n = 0; n <= file.size(); ++n)
    {
        std::vector<TimedMidiEventList> tracks;
        const int rc = readBytes(Bytes(file.begin(), file.begin() + n), tracks);
        EXPECT_EQ(rc, n < 14 ? 1 : 0) << n;
        size_t events = 0;
        for (const auto& t : tracks)
            events += t.size();
        EXPECT_GE(events, lastEvents) << n; // a longer prefix never yields fewer events
        lastEvents = events;
    }
    // 8 events, 2 repetitions and 2 tracks.
    EXPECT_EQ(lastEvents, 32u);
}

TEST_F(MidiFileTest, ATempoChangeTimesOnlyWhatFollowsIt)
{
    // 120 BPM, note at tick 960; then 480 BPM (125000 us per quarter) and a note 960 ticks later.
    const Bytes track = {0x87, 0x40, 0x90, 60,   1,  0x00, 0xFF, 0x51, 0x03, 0x01, 0xE8,
                         0x48, 0x87, 0x40, 0x80, 60, 0,    0x00, 0xFF, 0x2F, 0x00};
    // In the first track 960 ticks at 500000 us and 960 at 125000 us per quarter add up to 625000
    // us. Applying the new tempo to the whole track would give 250000 instead.
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", track), chunk("MTrk", kNote)}), tracks), 0);
    ASSERT_EQ(tracks.size(), 2u);
    const std::vector<std::pair<int64_t, int>> expect = {{500000, 0x903C}, {625000, 0x803C}};
    EXPECT_EQ(summary(tracks[0]), expect);
    // The first track's tempo changes time the next track too: 120 BPM up to tick 960.
    const std::vector<std::pair<int64_t, int>> next = {{0, 0x903C}, {500000, 0x803C}};
    // The second track restarts at tick 0 and goes through the same tempo changes by tick, rather
    // than beginning with the last tempo of the first track, which would put its note-off at
    // 125000.
    EXPECT_EQ(summary(tracks[1]), next);
}

TEST_F(MidiFileTest, TheFirstTracksTempoChangesAreTheMapForEveryTrack)
{
    // A conductor track: 120 BPM, 60 BPM from tick 960, 240 BPM from tick 2880; and a tempo event in
    // the second track that is not the file's tempo.
    const Bytes conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x87, 0x40,
                             0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x8F, 0x00, 0xFF,
                             0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
    // Notes at ticks 480, 1920, 3840, and a stray tempo of 480 BPM at tick 0.
    const Bytes notes = {0x00, 0xFF, 0x51, 0x03, 0x01, 0xE8, 0x48, 0x83, 0x60, 0x90, 60,   1,    0x8B,
                         0x20, 0x80, 60,   0,    0x8F, 0x00, 0x90, 62,   1,    0x00, 0xFF, 0x2F, 0x00};
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", conductor), chunk("MTrk", notes)}), tracks), 0);
    ASSERT_EQ(tracks.size(), 2u);
    // 480 ticks at 120 BPM; 960 at 120 and 960 at 60; 960 at 120, 1920 at 60 and 960 at 240.
    const std::vector<std::pair<int64_t, int>> expect = {
        {250000, 0x903C}, {1500000, 0x803C}, {2750000, 0x903E}};
    // If the stray tempo in the second track counted, the first note would fall at 480 / 960 *
    // 125000 = 62500 us rather than 250000.
    EXPECT_EQ(summary(tracks[1]), expect);
}

TEST_F(MidiFileTest, OurOwnFilesReadAsEachTrackAlone)
{
    // Tracks of our writer, read from one file, give the times each gives in a file of its own.
    std::vector<TimedMidiEventList> lists(3);
    lists[0].push_back({0, MidiMessage::createNoteOn(100, 60, 0)});
    lists[0].push_back({499999, MidiMessage::createNoteOff(0, 60, 0)});
    lists[2].push_back({123457, MidiMessage::createNoteOn(100, 67, 0)});
    lists[2].push_back({1234567, MidiMessage::createNoteOff(0, 67, 0)});
    for (float tempo : {120.0f, 97.3f, 200.0f})
    {
        // All tracks are written with one tempo, so timing the later ones by the first track's
        // tempo must give the same microseconds as reading them by themselves. 97.3 BPM has no
        // whole number of microseconds per beat, which makes small differences show.
        writeFile("all.mid", lists, tempo, 1.7, 3);
        std::vector<TimedMidiEventList> tracks;
        ASSERT_EQ(readFile("all.mid", tracks), 0);
        ASSERT_EQ(tracks.size(), 3u);
        for (size_t i = 0; i < lists.size(); ++i)
        {
            writeFile("one.mid", {lists[i]}, tempo, 1.7, 3);
            std::vector<TimedMidiEventList> alone;
            ASSERT_EQ(readFile("one.mid", alone), 0);
            ASSERT_EQ(alone.size(), 1u);
            EXPECT_EQ(summary(tracks[i]), summary(alone[0])) << tempo << " track " << i;
        }
    }
}

TEST_F(MidiFileTest, ATrackNameDoesNotChangeTheNotes)
{
    // A track-name meta event at delta 0. Its five text bytes must be skipped by their length and
    // not parsed as events.
    const Bytes name = {0x00, 0xFF, 0x03, 0x05, 'L', 'o', 'o', 'p', '0'};
    std::vector<TimedMidiEventList> plain, named;
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", concat({kNote, kEnd}))}), plain), 0);
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", concat({name, kNote, kEnd}))}), named), 0);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(summary(plain[0]), summary(named[0]));
}

TEST_F(MidiFileTest, RunningStatusAndOneByteMessages)
{
    // note-on 60, running-status note-on 62, program change, running-status program change, off 60.
    const Bytes track = {0x00, 0x90, 60,   100,  0x00, 62, 100,     0x00,    0xC0,    5,      0x00,
                         6,    0x83, 0x60, 0x80, 60,   0,  kEnd[0], kEnd[1], kEnd[2], kEnd[3]};
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readBytes(concat({header(), chunk("MTrk", track)}), tracks), 0);
    ASSERT_EQ(tracks.size(), 1u);
    // The two program changes are read past but not returned, so three events remain. The delta
    // 0x83 0x60 is 3 * 128 + 96 = 480 ticks, or 250000 us.
    const std::vector<std::pair<int64_t, int>> expect = {{0, 0x903C}, {0, 0x903E}, {250000, 0x803C}};
    EXPECT_EQ(summary(tracks[0]), expect);
}

// Files exchanged with another MIDI library installed from Debian.
class MidiInteropTest : public MidiFileTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because the folder must exist for its TearDown, which runs
        // after a skip as well. The skip itself keeps the test body from running.
        MidiFileTest::SetUp();
        if (std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-mido is not installed";
    }
    int python(const std::string& script)
    {
        const std::string py = path("script.py");
        // The stream is a temporary, so the script is flushed and closed before Python starts.
        // Output and errors both go to py.out, which the tests print when the returned status is
        // not 0.
        std::ofstream(py) << script;
        return std::system(("/usr/bin/python3 " + py + " > " + path("py.out") + " 2>&1").c_str());
    }
    std::string pythonOutput() const
    {
        std::ifstream in(path("py.out"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(MidiInteropTest, FileWrittenByMidoReadsBackWithItsNotes)
{
    // 480 ticks per beat, 100 BPM (600000 us per beat): a tick lasts 1250 us.
    ASSERT_EQ(python("import mido\n"
                     "f = mido.MidiFile(type=1, ticks_per_beat=480)\n"
                     "t = mido.MidiTrack(); f.tracks.append(t)\n"
                     "t.append(mido.MetaMessage('track_name', name='Bass'))\n"
                     "t.append(mido.MetaMessage('set_tempo', tempo=600000))\n"
                     "t.append(mido.Message('program_change', program=33))\n"
                     "t.append(mido.Message('note_on', note=40, velocity=90, time=0))\n"
                     "t.append(mido.Message('note_on', note=47, velocity=80, time=0))\n"
                     "t.append(mido.Message('note_off', note=40, velocity=0, time=480))\n"
                     "t.append(mido.Message('note_off', note=47, velocity=0, time=240))\n"
                     "t.append(mido.Message('control_change', control=64, value=127, time=0))\n"
                     "u = mido.MidiTrack(); f.tracks.append(u)\n"
                     "u.append(mido.Message('note_on', note=72, velocity=50, channel=0, time=960))\n"
                     "u.append(mido.Message('note_on', note=72, velocity=0, time=96))\n"
                     "f.save('" +
                     path("mido.mid") + "')\n"),
              0)
        << pythonOutput();
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readFile("mido.mid", tracks), 0);
    ASSERT_EQ(tracks.size(), 2u);
    // Tick 480 is 480 * 1250 = 600000 us and tick 720 is 900000. The control change is returned as
    // 0xB040, while the program change and the track name leave no event.
    const std::vector<std::pair<int64_t, int>> first = {
        {0, 0x9028}, {0, 0x902F}, {600000, 0x8028}, {900000, 0x802F}, {900000, 0xB040}};
    EXPECT_EQ(summary(tracks[0]), first);
    // The tempo read in the first track still applies in the second.
    const std::vector<std::pair<int64_t, int>> second = {{1200000, 0x9048}, {1320000, 0x9048}};
    EXPECT_EQ(summary(tracks[1]), second);
    // The velocity, which summary leaves out.
    EXPECT_EQ(tracks[0][1].second.m_data2, 80);
    EXPECT_TRUE(tracks[0].toJson().isArray());
}

TEST_F(MidiInteropTest, OurFilesAreValidForMido)
{
    TimedMidiEventList l;
    l.insertEvent(0, MidiMessage::createNoteOn(64, 60, 0));
    l.insertEvent(500000, MidiMessage::createNoteOff(64, 60, 0));
    // insertEvent puts this between the two events of note 60, while the push_back calls below
    // keep their order and so leave a note-off 200 ms behind its note-on.
    l.insertEvent(250000, MidiMessage::createNoteOn(64, 67, 0));
    l.insertEvent(750000, MidiMessage::createNoteOff(64, 67, 0));
    TimedMidiEventList unsorted;
    unsorted.push_back({300000, MidiMessage::createNoteOn(64, 50, 0)});
    unsorted.push_back({100000, MidiMessage::createNoteOff(64, 50, 0)});
    // The empty list in the middle makes mido see three tracks, the first line of the script's
    // output.
    writeFile("ours.mid", {l, TimedMidiEventList(), unsorted}, 120.0f, 1.0, 2);
    ASSERT_EQ(python("import mido\n"
                     "f = mido.MidiFile('" +
                     path("ours.mid") +
                     "')\n"
                     "assert f.type == 1 and f.ticks_per_beat == 960, (f.type, f.ticks_per_beat)\n"
                     "print(len(f.tracks))\n"
                     "for t in f.tracks:\n"
                     "    now = 0\n"
                     "    for m in t:\n"
                     "        now += m.time\n"
                     "        if m.type in ('note_on', 'note_off'): print(t.index(m), now, m.type, m.note)\n"
                     "        if m.type == 'set_tempo': print('tempo', m.tempo)\n"
                     "        if m.type == 'end_of_track': print('end', now)\n"),
              0)
        << pythonOutput();
    const std::string out = pythonOutput();
    EXPECT_EQ(out.substr(0, 2), "3\n") << out;
    // The first note has index 2 because tempo and time signature precede it. 300000 us become
    // tick 575, and the earlier note-off is held there instead of going back. The leading blanks
    // keep 479 from matching the tail of a longer number. The search looks for presence only, not
    // for order.
    for (const char* line : {"tempo 500000", "2 0 note_on 60", " 479 note_on 67", " 959 note_off 60",
                             " 1439 note_off 67", " 1919 note_on 60", " 2879 note_off 60", "end 3840",
                             " 575 note_on 50", " 575 note_off 50", " 2495 note_off 50"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(MidiInteropTest, TempoChangesOfAConductorTrackTimeTheOtherTracks)
{
    // 120 BPM, then 60 BPM from tick 960 (960 ticks per beat); the notes are in the second track.
    ASSERT_EQ(python("import mido\n"
                     "f = mido.MidiFile(type=1, ticks_per_beat=960)\n"
                     "t = mido.MidiTrack(); f.tracks.append(t)\n"
                     "t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))\n"
                     "t.append(mido.MetaMessage('set_tempo', tempo=1000000, time=960))\n"
                     "u = mido.MidiTrack(); f.tracks.append(u)\n"
                     "u.append(mido.Message('note_on', note=60, velocity=90, time=480))\n"
                     "u.append(mido.Message('note_off', note=60, velocity=0, time=1440))\n"
                     "f.save('" +
                     path("conductor.mid") + "')\n"),
              0)
        << pythonOutput();
    std::vector<TimedMidiEventList> tracks;
    ASSERT_EQ(readFile("conductor.mid", tracks), 0);
    ASSERT_EQ(tracks.size(), 2u);
    // The note-on at tick 480 falls under 120 BPM: 250000 us. The note-off at tick 1920 takes
    // 500000 us for the first 960 ticks and 1000000 for the other 960.
    const std::vector<std::pair<int64_t, int>> notes = {{250000, 0x903C}, {1500000, 0x803C}};
    EXPECT_EQ(summary(tracks[1]), notes);
}
