/*
 * Checks the bytes and kinds of single MIDI messages, then the list that stores them with 64-bit
 * times. Messages go into the list either through insertEvent, which finds their place by time, or
 * through push_back in an order the test chooses. The JSON test then follows such a list through
 * toJson, where note-ons and note-offs are matched into notes with a start and a length.
 */
#include "MidiMessage.h"
#include "TimedMidiEventList.h"

#include <gtest/gtest.h>

TEST(MidiMessage, BuildersPutStatusNoteAndVelocityInPlace)
{
    // The arguments run velocity, note, channel, while the message stores the note first: 64 lands
    // in m_data2 and 60 in m_data1. The channel fills the low nibble of the status, so channel 15
    // turns 0x80 into 0x8F below.
    const MidiMessage on = MidiMessage::createNoteOn(64, 60, 0);
    EXPECT_EQ(on.m_status, 0x90);
    EXPECT_EQ(on.m_data1, 60);
    EXPECT_EQ(on.m_data2, 64);
    const MidiMessage off = MidiMessage::createNoteOff(64, 60, 15);
    EXPECT_EQ(off.m_status, 0x8F);
    EXPECT_EQ(off.m_data1, 60);
    EXPECT_EQ(off.m_data2, 64);
}

TEST(MidiMessage, KindsFollowTheHighNibble)
{
    struct Case
    {
        uint8_t status;
        bool note, on, off, cc;
    };
    const Case cases[] = {
        {0x80, true, false, true, false},   {0x8F, true, false, true, false},
        {0x90, true, true, false, false},   {0x9F, true, true, false, false},
        {0xA0, false, false, false, false}, {0xB0, false, false, false, true},
        {0xBF, false, false, false, true},  {0xE0, false, false, false, false},
        {0x7F, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        const MidiMessage m(c.status, 60, 0); // velocity 0 never turns a note-on into a note-off
        EXPECT_EQ(m.isNote(), c.note) << int(c.status);
        EXPECT_EQ(m.isNoteOn(), c.on) << int(c.status);
        EXPECT_EQ(m.isNoteOff(), c.off) << int(c.status);
        EXPECT_EQ(m.isControlChange(), c.cc) << int(c.status);
    }
}

TEST(TimedMidiEventList, InsertKeepsTimeOrderAndArrivalOrderOfEqualTimes)
{
    // The note numbers count the order of arrival. Three events share time 5 and arrive as 1, 3,
    // 5, so they must come out in that order, after the events at -2, 1 and 3.
    TimedMidiEventList list;
    list.insertEvent(5, MidiMessage(0x90, 1, 0));
    list.insertEvent(3, MidiMessage(0x90, 2, 0));
    list.insertEvent(5, MidiMessage(0x90, 3, 0));
    list.insertEvent(1, MidiMessage(0x90, 4, 0));
    list.insertEvent(5, MidiMessage(0x90, 5, 0));
    list.insertEvent(-2, MidiMessage(0x90, 6, 0));
    // This time needs more than 32 bits. Cut to its low 32 bits it would be 0 and sort between -2
    // and 1 instead of last.
    list.insertEvent(int64_t(1) << 40, MidiMessage(0x90, 7, 0));
    ASSERT_EQ(list.size(), 7u);
    const int64_t times[] = {-2, 1, 3, 5, 5, 5, int64_t(1) << 40};
    const int notes[] = {6, 4, 2, 1, 3, 5, 7};
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].first, times[i]) << i;
        EXPECT_EQ(list[i].second.m_data1, notes[i]) << i;
    }
}

TEST(TimedMidiEventList, CopiesAreIndependent)
{
    TimedMidiEventList a;
    a.insertEvent(1, MidiMessage(0x90, 60, 64));
    TimedMidiEventList b = a;
    b.insertEvent(2, MidiMessage(0x80, 60, 64));
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
    a = b;
    EXPECT_EQ(a.size(), 2u);
}

TEST(TimedMidiEventList, EmptyListGivesEmptyArray)
{
    const Json::Value v = TimedMidiEventList().toJson();
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(v.size(), 0u);
}

TEST(TimedMidiEventList, JsonPairsEachNoteOnWithTheNextNoteOffOfItsNote)
{
    TimedMidiEventList list;
    list.push_back({0, MidiMessage(0x80, 70, 0)});    // note-off before any note-on: nothing
    list.push_back({0, MidiMessage(0x90, 60, 64)});   // closed at 200
    list.push_back({50, MidiMessage(0xB0, 7, 100)});  // control change: nothing
    list.push_back({100, MidiMessage(0x90, 60, 64)}); // closed by the same note-off
    list.push_back({120, MidiMessage(0x91, 62, 0)});  // velocity 0 still a note-on, closed at 300
    list.push_back({150, MidiMessage(0x90, 64, 64)}); // never closed
    list.push_back({200, MidiMessage(0x8F, 60, 0)});  // any channel closes it
    list.push_back({300, MidiMessage(0x80, 62, 0)});
    list.push_back({5000000000LL, MidiMessage(0x90, 65, 1)}); // 64-bit times survive
    list.push_back({5000000123LL, MidiMessage(0x80, 65, 1)});

    const Json::Value v = list.toJson();
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.size(), 4u);
    // Each row is start, note, length, in note-on order. The length is note-off minus note-on: 200
    // - 0, 200 - 100, 300 - 120 and 5000000123 - 5000000000. Note 64 has no row because nothing
    // closes it.
    const int64_t expect[][3] = {{0, 60, 200}, {100, 60, 100}, {120, 62, 180}, {5000000000LL, 65, 123}};
    for (Json::ArrayIndex i = 0; i < v.size(); ++i)
    {
        EXPECT_EQ(v[i].size(), 3u);
        EXPECT_EQ(v[i]["time"].asInt64(), expect[i][0]) << i;
        EXPECT_EQ(v[i]["note"].asInt(), expect[i][1]) << i;
        EXPECT_EQ(v[i]["length"].asInt64(), expect[i][2]) << i;
    }
    Json::StreamWriterBuilder b;
    // An empty indentation puts the object on one line, and the library sorts members by name, so
    // the exact text can be compared.
    b["indentation"] = "";
    EXPECT_EQ(Json::writeString(b, v[0]), "{\"length\":200,\"note\":60,\"time\":0}");
}
