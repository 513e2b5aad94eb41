/*
 * Packs PortMidi events by hand, feeds them to a MidiInputHandler and compares what comes out on
 * two sides: the calls on its Target and the JSON texts posted to its bridge. The table of cases
 * and the tests with plain events go straight to handleEvents, so they need no device. The device
 * tests store a MidiDevice setting first, then open and close through the handler and judge the
 * outcome by return values and log lines. PortMidi's initialised state belongs to the whole
 * process, so these tests delete the handler before checking that PortMidi was shut down.
 */
#include "HostFixtures.h"
#include "MidiInputHandler.h"
#include "MidiMessage.h"
#include "ProductFolders.h"
#include "TestFakes.h"

#include <gtest/gtest.h>

#include <portmidi.h>

#include <string>
#include <vector>

// PortMidi's own flag; no call of its interface tells whether it is initialised.
extern "C" int pm_initialized;

namespace
{
using hosttest::LogCapture;

// Keeps every call in one text per call, in order.
class RecordingTarget : public MidiInputHandler::Target
{
public:
    void noteOn(int note, int velocity) override
    {
        // Velocity is kept as received: turning a note on with velocity 0 into a note off is the
        // handler's work, and a missed one would show here as "on 60 0".
        calls.push_back("on " + std::to_string(note) + " " + std::to_string(velocity));
    }
    void noteOff(int note) override { calls.push_back("off " + std::to_string(note)); }
    void midiMessage(MidiMessage& m) override
    {
        // The status byte is written whole and in decimal, so a control change on channel one
        // (0xB0) reads "cc 176 ...".
        calls.push_back("cc " + std::to_string(m.m_status) + " " + std::to_string(m.m_data1) + " " +
                        std::to_string(m.m_data2));
    }
    std::vector<std::string> calls;
};

// Puts the first byte lowest, as PortMidi does: ev(0x90, 60, 100) gives 0x643C90. The parameters
// are unsigned so that a high fourth byte such as 0xF7 can be shifted by 24 bits without touching
// a sign bit. The timestamp is 0.
PmEvent ev(uint32_t b0, uint32_t b1 = 0, uint32_t b2 = 0, uint32_t b3 = 0)
{
    return PmEvent{static_cast<PmMessage>(b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)), 0};
}

// The note number is a quoted string in the JSON. Posts are compared as whole texts, so spacing
// and quotes must match the handler's exactly.
std::string noteOnPost(int n)
{
    return "{ \"keyboard\" : { \"note_on\" : \"" + std::to_string(n) + "\" } }";
}
std::string noteOffPost(int n)
{
    return "{ \"keyboard\" : { \"note_off\" : \"" + std::to_string(n) + "\" } }";
}

struct Case
{
    const char* name;
    std::vector<PmEvent> events;
    std::vector<std::string> calls;
    std::vector<std::string> posts;
    // How many times the handler logs the end of a skipped sysex. A sysex that starts and ends
    // within one event counts 0, because skipping is not entered.
    int sysexFinished;
    // Whether the handler is still inside a sysex once the batch is done; the next call to
    // handleEvents would start from there.
    bool skippingAfter;
};

class MidiEventsTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(MidiEventsTest, HandlesChannelOneNotesAndControlChangesAndSkipsSysex)
{
    const Case& c = GetParam();
    LogCapture log;
    // The log line is counted exactly below, so lines left from an earlier case must go first.
    LogCapture::clear();
    RecordingTarget target;
    fakes::RecordingBridge bridge;
    MidiInputHandler handler(&target, &bridge);
    handler.handleEvents(c.events.data(), static_cast<int>(c.events.size()));
    EXPECT_EQ(target.calls, c.calls);
    EXPECT_EQ(bridge.posted(), c.posts);
    // The bridge records posted and sent messages apart; notes from MIDI must go out by posting.
    EXPECT_TRUE(bridge.sent().empty());
    EXPECT_EQ(LogCapture::count("sysex finished!"), c.sysexFinished);
    EXPECT_EQ(handler.skippingSysex(), c.skippingAfter);
}

// In SysexSplitAcrossTwoEvents the first event holds F0 7E 7F 06 and no F7, so skipping begins;
// the second holds 01 F7, which ends it and logs once; the note on after it is played. Channels
// count from the low half of the status byte, so 0xBF is a control change on channel sixteen and
// is ignored like 0x91.
const Case CASES[] = {
    {"NoteOn", {ev(0x90, 60, 100)}, {"on 60 100"}, {noteOnPost(60)}, 0, false},
    {"NoteOnVelocityZeroIsOff", {ev(0x90, 60, 0)}, {"off 60"}, {noteOffPost(60)}, 0, false},
    {"NoteOff", {ev(0x80, 60, 64)}, {"off 60"}, {noteOffPost(60)}, 0, false},
    {"OtherChannelsAndMessagesIgnored",
     {ev(0x91, 60, 100), ev(0x81, 60, 0), ev(0xBF, 64, 127), ev(0xE0, 0, 64), ev(0xC0, 5), ev(0xD0, 40),
      ev(0xA0, 60, 10), ev(0xF8), ev(0xFE)},
     {},
     {},
     0,
     false},
    {"SustainPedal", {ev(0xB0, 64, 127), ev(0xB0, 64, 0)}, {"cc 176 64 127", "cc 176 64 0"}, {}, 0, false},
    {"SysexSplitAcrossTwoEvents",
     {ev(0xF0, 0x7E, 0x7F, 0x06), ev(0x01, 0xF7), ev(0x90, 60, 100)},
     {"on 60 100"},
     {noteOnPost(60)},
     1,
     false},
    {"SysexEndingInTheFourthByte",
     {ev(0xF0, 1, 2, 3), ev(4, 5, 6, 0xF7), ev(0x90, 62, 1)},
     {"on 62 1"},
     {noteOnPost(62)},
     1,
     false},
    {"SysexInOneEventNeedsNoSkipping",
     {ev(0xF0, 1, 0xF7), ev(0x80, 61, 0)},
     {"off 61"},
     {noteOffPost(61)},
     0,
     false},
    {"ClockInsideSysexIsIgnored",
     {ev(0xF0, 1, 2, 3), ev(0xF8), ev(4, 0xF7), ev(0x90, 60, 90)},
     {"on 60 90"},
     {noteOnPost(60)},
     1,
     false},
    {"NotesInsideUnfinishedSysexDataAreSkipped",
     {ev(0xF0, 1, 2, 3), ev(0x10, 0x20, 0x30, 0x40)},
     {},
     {},
     0,
     true},
    // The F7 was lost: the next message's status byte ends the skipping, and the message is played.
    {"LostEndOfSysexEndsAtTheNextStatus",
     {ev(0xF0, 1, 2, 3), ev(4, 5, 6, 7), ev(0x90, 60, 100), ev(0x80, 60, 0)},
     {"on 60 100", "off 60"},
     {noteOnPost(60), noteOffPost(60)},
     0,
     false},
    {"LostEndOfSysexThenAnotherSysex",
     {ev(0xF0, 1, 2, 3), ev(0xF0, 5, 6, 7), ev(8, 0xF7), ev(0xB0, 64, 127)},
     {"cc 176 64 127"},
     {},
     1,
     false},
};

// The case's name becomes part of the test's name, so a new case needs a unique one made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, MidiEventsTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(MidiInputHandler, SeventyEventsAreAllHandledInOrder)
{
    RecordingTarget target;
    fakes::RecordingBridge bridge;
    MidiInputHandler handler(&target, &bridge);
    std::vector<PmEvent> events;
    std::vector<std::string> calls;
    for (int i = 0; i < 70; ++i)
    {
        // Notes run from 30 to 99, inside MIDI's 0 to 127, and differ for each event, so a lost or
        // swapped event shows up in the comparison.
        const int note = 30 + i;
        events.push_back(i % 2 == 0 ? ev(0x90, note, 100) : ev(0x80, note, 0));
        calls.push_back(i % 2 == 0 ? "on " + std::to_string(note) + " 100" : "off " + std::to_string(note));
    }
    handler.handleEvents(events.data(), static_cast<int>(events.size()));
    EXPECT_EQ(target.calls, calls);
    ASSERT_EQ(bridge.posted().size(), 70u);
    // Index 69 is odd, so the last event is a note off, for note 30 + 69 = 99.
    EXPECT_EQ(bridge.posted()[69], noteOffPost(99));
}

TEST(MidiInputHandler, NoBridgeMeansNoPosts)
{
    RecordingTarget target;
    // A null bridge is a valid argument: the target still gets its calls and just the posts fall
    // away.
    MidiInputHandler handler(&target, nullptr);
    const PmEvent on = ev(0x90, 60, 100);
    handler.handleEvents(&on, 1);
    EXPECT_EQ(target.calls, std::vector<std::string>{"on 60 100"});
}

using MidiDeviceTest = hosttest::SettingsTest;

// This machine has no ALSA sequencer, so PortMidi lists no devices: every setting leaves the program
// without MIDI input, saying so.
TEST_F(MidiDeviceTest, MissingOrNoneDeviceOpensNothingAndSaysSo)
{
    struct DeviceCase
    {
        QString setting;
        const char* line;
    };
    // An unset device and one that is gone log the same line; "None" is a choice of the user's and
    // has its own.
    const DeviceCase cases[] = {
        {"", "No MIDI input device"},
        {"3. Gone Keys", "No MIDI input device"},
        {"None", "MIDI input is off"},
    };
    for (const DeviceCase& c : cases)
    {
        SCOPED_TRACE(c.setting.toStdString());
        LogCapture::clear();
        Settings::setValue("MidiDevice", c.setting);
        RecordingTarget target;
        // Held by pointer so that the destructor runs inside the loop, before the check for its
        // log line.
        MidiInputHandler* handler = new MidiInputHandler(&target, nullptr);
        EXPECT_EQ(handler->openDevice(), 0);
        EXPECT_FALSE(handler->isOpen());
        // Polling and closing with nothing open must be harmless and return 0.
        EXPECT_EQ(handler->poll(), 0);
        EXPECT_EQ(handler->closeDevice(), 0);
        EXPECT_TRUE(LogCapture::contains(c.line));
        if (c.setting == "3. Gone Keys")
        {
            // The id is read from the number in front of the dot, even though no such device
            // exists.
            EXPECT_TRUE(LogCapture::contains("MidiDevice: Parsed devId 3"));
        }
        delete handler;
        EXPECT_TRUE(LogCapture::contains("Terminating PortMidi..."));
    }
}

TEST_F(MidiDeviceTest, DeviceListInitialisesPortMidiWhenTheSettingIsNone)
{
    Settings::setValue("MidiDevice", "None");
    RecordingTarget target;
    MidiInputHandler* handler = new MidiInputHandler(&target, nullptr);
    handler->openDevice();
    // With "None", openDevice leaves PortMidi untouched, so the change seen after the next call
    // comes from midiInputDeviceNames.
    EXPECT_EQ(pm_initialized, 0);
    const QStringList names = midiInputDeviceNames();
    EXPECT_NE(pm_initialized, 0);
    QStringList expected;
    // Walks PortMidi's own ids, leaving out devices without input, so the numbers shown may have
    // gaps. PortMidi must be initialised by now.
    for (int id = 0; id < Pm_CountDevices(); ++id)
        if (Pm_GetDeviceInfo(id)->input)
            expected << QString("%1. %2").arg(id).arg(Pm_GetDeviceInfo(id)->name);
    EXPECT_EQ(names, expected);
    // The list leaves PortMidi initialised; it is the handler's destructor that terminates it,
    // although this handler opened no device.
    delete handler;
    EXPECT_EQ(pm_initialized, 0);
}
} // namespace
