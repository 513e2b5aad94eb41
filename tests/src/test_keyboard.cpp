// The computer keyboard through its layouts, octave keys, drum-pad mode and loop-recorder keys, observed
// through what it posts to the page.
#include "IdeaCollection.h"
#include "Keyboard.h"
#include "KeyboardLayout.h"
#include "LoopRecorder.h"
#include "TestFakes.h"
#include "TestJson.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "Transport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QtCore/qnamespace.h>

#include <string>
#include <vector>

namespace
{
// One engine and one recording bridge serve the tests here, while the fixture makes a new keyboard
// for each. State left on the recorder, the transport or the ideas therefore reaches later tests
// unless it is reset.
fakes::SharedFacade& shared()
{
    return fakes::sharedFacade();
}

// Only the keyboard's own texts; other components post too.
std::vector<std::string> takeKeyboard(fakes::RecordingBridge& bridge)
{
    // Empties the bridge and keeps the order of posting, so two calls in a row do not see the same
    // text twice. Recorder texts are let through as well, because some keys drive the recorder.
    std::vector<std::string> out;
    for (const std::string& p : bridge.takePosted())
        if (p.find("\"keyboard\"") != std::string::npos || p.find("\"loop_recorder\"") != std::string::npos)
            out.push_back(p);
    return out;
}

// The note number travels as a quoted string, while octave_shift below is a bare number. The
// checks compare whole texts, so quotes and blanks have to match exactly.
std::string noteOn(int n)
{
    return "{ \"keyboard\" : { \"note_on\" : \"" + std::to_string(n) + "\" } }";
}
std::string noteOff(int n)
{
    return "{ \"keyboard\" : { \"note_off\" : \"" + std::to_string(n) + "\" } }";
}
std::string octave(int d)
{
    return "{ \"keyboard\" : { \"octave_shift\" : " + std::to_string(d) + " } }";
}

class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = shared().facade->m_pEngine;
        bridge = &shared().bridge;
        // A fresh keyboard for each test, wired like the engine's own.
        keyboard = new Keyboard(engine);
        keyboard->setJsBridge(bridge);
        engine->clearProject();
        engine->getLoopRecorder()->setRecording(false);
        bridge->clear();
    }
    void TearDown() override { delete keyboard; }

    // A new keyboard ignores its keys until this message arrives, so a test that expects notes
    // from them calls it first.
    void enable() { keyboard->handleMessage(parseJson("{ \"keyboard\" : { \"enabled\" : true } }")); }
    void press(int key)
    {
        keyboard->keyPress(key, false);
        keyboard->keyRelease(key, false);
    }
    // The note a key plays, read back from the note-on text; -1 when none was posted.
    int noteOf(int key)
    {
        // The posted texts are taken between press and release, so that the note-off is not among
        // them. Exactly one text must be there: a key that shifts the octave or posts nothing
        // gives -1. The second clear drops the note-off, and whatever was waiting before the call
        // is lost too.
        bridge->clear();
        keyboard->keyPress(key, false);
        std::vector<std::string> posted = takeKeyboard(*bridge);
        keyboard->keyRelease(key, false);
        bridge->clear();
        for (int n = 0; n < 128; ++n)
            if (posted.size() == 1 && posted[0] == noteOn(n))
                return n;
        return -1;
    }

    TonkEngine* engine = nullptr;
    fakes::RecordingBridge* bridge = nullptr;
    Keyboard* keyboard = nullptr;
};
} // namespace

TEST(KeyboardLayouts, MapKeysToTheirEnglishPlace)
{
    std::vector<KeyboardLayout*> layouts = Keyboard::availableLayouts();
    ASSERT_EQ(layouts.size(), 3u);
    EXPECT_EQ(layouts[0]->name(), "QWERTY (EN)");
    EXPECT_EQ(layouts[1]->name(), "AZERTY (FR)");
    EXPECT_EQ(layouts[2]->name(), "QWERTZ (DE)");
    EXPECT_EQ(Keyboard::availableLayouts()[1], layouts[1]);

    struct Case
    {
        int layout;
        int key;
        int mapped;
    };
    // Each row reads layout, key pressed, English key at that place: on the French layout the A
    // key sits where English has Q. A key that a layout does not move maps to itself, as 'B' does.
    // Some places are reached by two codes: '~' and 0xC9 both stand for '2', 0x60 and 0xC8 for
    // '7'.
    const Case cases[] = {
        {0, 'A', 'A'},  {0, 'Z', 'Z'},   {0, ';', ';'},   {1, 'A', 'Q'},  {1, 'Q', 'A'},  {1, 'W', 'Z'},
        {1, 'Z', 'W'},  {1, 'M', ';'},   {1, ',', 'M'},   {1, ';', ','},  {1, ':', '.'},  {1, '!', '/'},
        {1, '&', '1'},  {1, '"', '3'},   {1, '\'', '4'},  {1, '(', '5'},  {1, '-', '6'},  {1, '_', '8'},
        {1, 0x60, '7'}, {1, '~', '2'},   {1, 0xB2, 0x60}, {1, 0xC0, '0'}, {1, 0xC7, '9'}, {1, 0xC8, '7'},
        {1, 0xC9, '2'}, {1, 0xD9, '\''}, {1, 'B', 'B'},   {2, 'Y', 'Z'},  {2, 'Z', 'Y'},  {2, '-', '/'},
        {2, '<', 0x60}, {2, 0xC4, '\''}, {2, 0xD6, ';'},  {2, 'A', 'A'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layouts[c.layout]->mapKey(c.key), c.mapped) << c.layout << " " << c.key;
}

TEST_F(KeyboardTest, DoesNothingUntilThePageEnablesIt)
{
    press('Z');
    press(Qt::Key_Period);
    press(Qt::Key_Space);
    EXPECT_TRUE(bridge->takePosted().empty());
    EXPECT_TRUE(bridge->takeSent().empty());
    EXPECT_FALSE(engine->getLoopRecorder()->isRecording());
    enable();
    EXPECT_EQ(noteOf('Z'), 48);
}

TEST_F(KeyboardTest, TwoRowsOfKeysFormAPiano)
{
    enable();
    // Z is the base note, 48, and each key after it is a semitone higher; Q begins the next octave
    // at 60 and P ends the range at 76. A, 1 and K lie where a piano has no black key, so they
    // play nothing.
    const std::pair<int, int> keys[] = {
        {'Z', 48}, {'S', 49}, {'X', 50}, {'D', 51}, {'C', 52}, {'V', 53}, {'G', 54}, {'B', 55},
        {'H', 56}, {'N', 57}, {'J', 58}, {'M', 59}, {'Q', 60}, {'2', 61}, {'W', 62}, {'3', 63},
        {'E', 64}, {'R', 65}, {'5', 66}, {'T', 67}, {'6', 68}, {'Y', 69}, {'7', 70}, {'U', 71},
        {'I', 72}, {'9', 73}, {'O', 74}, {'0', 75}, {'P', 76}, {'A', -1}, {'1', -1}, {'K', -1},
    };
    for (const auto& [key, note] : keys)
        EXPECT_EQ(noteOf(key), note) << static_cast<char>(key);
}

TEST_F(KeyboardTest, PressAndReleasePostNoteTextsAndAutoRepeatsAreIgnored)
{
    enable();
    keyboard->keyPress('Z', false);
    // Holding a key makes the system repeat the press and release; these two must neither
    // retrigger the note nor cut it.
    keyboard->keyPress('Z', true);
    keyboard->keyRelease('Z', true);
    keyboard->keyRelease('Z', false);
    EXPECT_EQ(takeKeyboard(*bridge), (std::vector<std::string>{noteOn(48), noteOff(48)}));
}

TEST_F(KeyboardTest, OctaveKeysStopAtBothEnds)
{
    enable();
    // Six octaves up from 48 is 48 + 6 * 12 = 120, the highest base. P lies 28 semitones above the
    // base, and 148 is brought down to 127, the top MIDI note. One more step up changes nothing
    // and posts nothing.
    for (int i = 0; i < 6; ++i)
        press(Qt::Key_Period);
    EXPECT_EQ(keyboard->baseNote(), 120);
    EXPECT_EQ(takeKeyboard(*bridge).size(), 6u);
    EXPECT_EQ(noteOf('P'), 127);
    press(Qt::Key_BracketRight);
    EXPECT_EQ(keyboard->baseNote(), 120);
    EXPECT_TRUE(takeKeyboard(*bridge).empty());

    // Ten steps lead from 120 down to 0. Both keys for down take turns, beginning with the
    // bracket.
    for (int i = 0; i < 10; ++i)
        press(i % 2 ? Qt::Key_Comma : Qt::Key_BracketLeft);
    EXPECT_EQ(keyboard->baseNote(), 0);
    std::vector<std::string> posted = takeKeyboard(*bridge);
    ASSERT_EQ(posted.size(), 10u);
    EXPECT_EQ(posted[0], octave(-1));
    press(Qt::Key_Comma);
    EXPECT_EQ(keyboard->baseNote(), 0);
    EXPECT_TRUE(takeKeyboard(*bridge).empty());
    EXPECT_EQ(noteOf('Z'), 0);
}

TEST_F(KeyboardTest, ARelasedKeyEndsTheNoteOfTheBaseInForceAtRelease)
{
    enable();
    keyboard->keyPress('Z', false);
    press(Qt::Key_Period);
    keyboard->keyRelease('Z', false);
    EXPECT_EQ(takeKeyboard(*bridge), (std::vector<std::string>{noteOn(48), octave(1), noteOff(60)}));
}

TEST_F(KeyboardTest, LayoutsChangeWhichKeyPlaysWhat)
{
    enable();
    keyboard->setLayout("AZERTY (FR)");
    EXPECT_EQ(noteOf('A'), 60);
    EXPECT_EQ(noteOf('W'), 48);
    // On the French layout this key lies where English has the comma, so it lowers the base from
    // 48 to 36. The period afterwards raises it again, which the notes expected from the German
    // layout depend on.
    press(';');
    EXPECT_EQ(keyboard->baseNote(), 36);
    EXPECT_EQ(takeKeyboard(*bridge), (std::vector<std::string>{octave(-1)}));
    press(Qt::Key_Period);

    keyboard->setLayout("QWERTZ (DE)");
    EXPECT_EQ(keyboard->layout()->name(), "QWERTZ (DE)");
    EXPECT_EQ(noteOf('Y'), 48);
    EXPECT_EQ(noteOf('Z'), 69);
    // An unknown name selects the English layout rather than keeping the German one, and names are
    // case-sensitive.
    for (const char* name : {"", "Dvorak", "qwertz (de)"})
    {
        keyboard->setLayout(name);
        EXPECT_EQ(keyboard->layout()->name(), "QWERTY (EN)") << name;
    }
}

TEST_F(KeyboardTest, DrumPadModeMovesTheBaseAndLocksTheOctaveKeys)
{
    enable();
    press(Qt::Key_Period);
    EXPECT_EQ(keyboard->baseNote(), 60);
    // The base jumps from 60 to 36, and 60 is remembered. The page's later shift to 48 acts on the
    // drum pads alone: leaving the mode brings back 60, not 48 or 72.
    keyboard->handleMessage(parseJson("{ \"keyboard\" : { \"drum_pad_mode\" : true } }"));
    EXPECT_EQ(keyboard->baseNote(), 36);
    bridge->clear();
    for (int key : {Qt::Key_Comma, Qt::Key_Period, Qt::Key_BracketLeft, Qt::Key_BracketRight})
        press(key);
    EXPECT_TRUE(takeKeyboard(*bridge).empty());
    EXPECT_EQ(keyboard->baseNote(), 36);
    // The page's octave shift still acts.
    keyboard->handleMessage(parseJson("{ \"keyboard\" : { \"octave_shift\" : 1 } }"));
    EXPECT_EQ(keyboard->baseNote(), 48);
    keyboard->handleMessage(parseJson("{ \"keyboard\" : { \"drum_pad_mode\" : false } }"));
    EXPECT_EQ(keyboard->baseNote(), 60);

    Json::Value state;
    keyboard->toJson(state);
    // The two flags, and the layout's labels for the page.
    EXPECT_EQ(state.getMemberNames(),
              (std::vector<std::string>{"drum_pad_mode", "enabled", "key_labels", "layout", "octave_keys"}));
    EXPECT_TRUE(state["enabled"].asBool());
    EXPECT_FALSE(state["drum_pad_mode"].asBool());
}

TEST_F(KeyboardTest, SpaceBackspaceAndReturnDriveTheLoopRecorder)
{
    enable();
    LoopRecorder* recorder = engine->getLoopRecorder();
    // With the transport running, space starts a recording at once; stopped, it would arm one
    // instead, as the next test shows.
    engine->getTransport()->setPlaying(true, false);
    press(Qt::Key_Space);
    EXPECT_TRUE(recorder->isRecording());
    std::vector<std::string> posted = takeKeyboard(*bridge);
    ASSERT_EQ(posted.size(), 2u);
    Json::Value state = parseJson(posted[0]);
    EXPECT_TRUE(state["loop_recorder"]["record"].asBool());
    EXPECT_EQ(posted[1], "{ \"loop_recorder\" : { \"toggle_recording\" : 1 } }");

    press(Qt::Key_Space);
    EXPECT_FALSE(recorder->isRecording());
    bridge->clear();

    press(Qt::Key_Backspace);
    EXPECT_EQ(takeKeyboard(*bridge),
              (std::vector<std::string>{"{ \"loop_recorder\" : { \"clear_recording\" : 1 } }"}));

    ASSERT_EQ(engine->getIdeaCollection()->numIdeas(), 0);
    // Enter on the keypad has a different key code from Return, and neither copies the loop nor
    // posts a text.
    press(Qt::Key_Enter);
    EXPECT_EQ(engine->getIdeaCollection()->numIdeas(), 0);
    press(Qt::Key_Return);
    EXPECT_EQ(engine->getIdeaCollection()->numIdeas(), 1);
    EXPECT_EQ(takeKeyboard(*bridge),
              (std::vector<std::string>{"{ \"loop_recorder\" : { \"copy_to_loop\" : 1 } }"}));

    // A suspended recorder ignores the three keys; space still reports the state.
    recorder->suspend();
    press(Qt::Key_Space);
    EXPECT_FALSE(recorder->isRecording());
    press(Qt::Key_Backspace);
    press(Qt::Key_Return);
    EXPECT_EQ(engine->getIdeaCollection()->numIdeas(), 1);
    EXPECT_EQ(takeKeyboard(*bridge).size(), 2u);
    // The recorder is shared, so a suspended one would ignore the keys of later tests.
    recorder->activate();
}

// Stopped, space does what the record button does: it arms a synchronised take, which the first note
// starts, and reports the armed transport; pressed again it disarms.
TEST_F(KeyboardTest, SpaceWhileStoppedArmsASynchronisedTake)
{
    enable();
    Transport* transport = engine->getTransport();
    LoopRecorder* recorder = engine->getLoopRecorder();
    // Presses space and returns the last transport state posted by it. It reads the bridge
    // directly, because takeKeyboard() would drop these texts.
    auto pressAndReport = [&]
    {
        bridge->clear();
        press(Qt::Key_Space);
        Json::Value reported;
        for (const std::string& p : bridge->takePosted())
        {
            Json::Value message = parseJson(p);
            if (message.isMember("transport"))
                reported = message["transport"];
        }
        return reported;
    };

    transport->setPlaying(false, false);
    ASSERT_EQ(transport->syncRecord(), 0);
    Json::Value armed = pressAndReport();
    EXPECT_EQ(transport->syncRecord(), 1);
    EXPECT_TRUE(armed["sync_record"].asBool());
    EXPECT_FALSE(armed["playing"].asBool());
    // The first note does three things at once: it starts the transport, starts the recording and
    // clears the arming.
    engine->noteOn(60, 100);
    EXPECT_TRUE(transport->isPlaying());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(transport->syncRecord(), 0);
    engine->noteOff(60);
    recorder->setRecording(false);

    transport->setPlaying(false, false);
    pressAndReport();
    ASSERT_EQ(transport->syncRecord(), 1);
    Json::Value disarmed = pressAndReport();
    EXPECT_EQ(transport->syncRecord(), 0);
    EXPECT_FALSE(disarmed["sync_record"].asBool());
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(KeyboardTest, LargerShiftsFromThePageStayWithinTheNoteRange)
{
    struct Case
    {
        int from;
        int shift;
        int to;
        const char* posted;
    };
    // The posted text carries the shift carried out, not the one asked for: -9 from 48 ends at 0,
    // which is -4 octaves. 12 times -2147483647 does not fit an int, so the shift has to be
    // limited before it is turned into semitones. A shift of 0 posts nothing.
    const Case cases[] = {
        {48, 2, 72, "{ \"keyboard\" : { \"octave_shift\" : 2 } }"},
        {48, -3, 12, "{ \"keyboard\" : { \"octave_shift\" : -3 } }"},
        {48, -9, 0, "{ \"keyboard\" : { \"octave_shift\" : -4 } }"},
        {96, 100000, 120, "{ \"keyboard\" : { \"octave_shift\" : 2 } }"},
        {48, -2147483647, 0, "{ \"keyboard\" : { \"octave_shift\" : -4 } }"},
        {48, 0, 48, nullptr},
    };
    for (const Case& c : cases)
    {
        // Moves to the starting base by single octaves. A start has to be a multiple of 12 from 0
        // to 120; above that the second loop would never end, because the base no longer moves.
        while (keyboard->baseNote() > c.from)
            keyboard->shiftOctave(-1);
        while (keyboard->baseNote() < c.from)
            keyboard->shiftOctave(1);
        bridge->clear();
        Json::Value message;
        message["keyboard"]["octave_shift"] = c.shift;
        keyboard->handleMessage(message);
        EXPECT_EQ(keyboard->baseNote(), c.to) << c.shift;
        std::vector<std::string> posted = takeKeyboard(*bridge);
        if (c.posted)
        {
            EXPECT_EQ(posted, (std::vector<std::string>{c.posted})) << c.shift;
        }
        else
        {
            EXPECT_TRUE(posted.empty());
        }
    }
}

// The page labels its keys with what the user's keyboard has printed where the English keys are.
TEST_F(KeyboardTest, TheStateNamesTheKeysOfTheLayout)
{
    struct Case
    {
        const char* layout;
        std::vector<std::string> labels;
        std::vector<std::string> octave;
    };
    // Labels follow the notes upward from the base, 29 keys for 48 to 76, so entry 13 is the key
    // for note 61: 2 in English, É in French. Letters beyond ASCII are UTF-8, two bytes each. The
    // octave keys are listed down first, then up.
    const Case cases[] = {
        {"QWERTY (EN)",
         {"Z", "S", "X", "D", "C", "V", "G", "B", "H", "N", "J", "M", "Q", "2", "W",
          "3", "E", "R", "5", "T", "6", "Y", "7", "U", "I", "9", "O", "0", "P"},
         {",", "."}},
        {"AZERTY (FR)",
         {"W", "S", "X",        "D",        "C", "V",        "G", "B",        "H", "N",
          "J", ",", "A",        "\xC3\x89", "Z", "\"",       "E", "R",        "(", "T",
          "-", "Y", "\xC3\x88", "U",        "I", "\xC3\x87", "O", "\xC3\x80", "P"},
         {";", ":"}},
        {"QWERTZ (DE)",
         {"Y", "S", "X", "D", "C", "V", "G", "B", "H", "N", "J", "M", "Q", "2", "W",
          "3", "E", "R", "5", "T", "6", "Z", "7", "U", "I", "9", "O", "0", "P"},
         {",", "."}},
    };
    for (const Case& c : cases)
    {
        keyboard->setLayout(c.layout);
        Json::Value state;
        keyboard->toJson(state);
        EXPECT_EQ(state["layout"].asString(), c.layout);
        std::vector<std::string> labels, octave;
        for (const Json::Value& label : state["key_labels"])
            labels.push_back(label.asString());
        for (const Json::Value& label : state["octave_keys"])
            octave.push_back(label.asString());
        EXPECT_EQ(labels, c.labels) << c.layout;
        EXPECT_EQ(octave, c.octave) << c.layout;
    }
    // Every label is a key that plays the note of its place.
    enable();
    keyboard->setLayout("AZERTY (FR)");
    // 0xC9 is É, at the place of the English 2, 13 semitones above the base; the comma takes the
    // place of M, at 11.
    EXPECT_EQ(noteOf(0xC9), 48 + 13);
    EXPECT_EQ(noteOf(','), 48 + 11);
    keyboard->setLayout("QWERTY (EN)");
}

TEST_F(KeyboardTest, AChangeOfLayoutTellsThePage)
{
    // A text is posted only when the layout really changes, so the test begins from a known one
    // and clears the bridge afterwards.
    keyboard->setLayout("QWERTY (EN)");
    bridge->clear();
    keyboard->setLayout("QWERTZ (DE)");
    // Read from the bridge itself: the state has no "keyboard" key, so takeKeyboard() would return
    // nothing.
    std::vector<std::string> posted = bridge->takePosted();
    ASSERT_EQ(posted.size(), 1u);
    Json::Value state = parseJson(posted[0]);
    EXPECT_EQ(state["layout"].asString(), "QWERTZ (DE)");
    EXPECT_EQ(state["key_labels"][0].asString(), "Y");
    EXPECT_TRUE(state.isMember("enabled") && state.isMember("drum_pad_mode"));
    // The same layout again changes nothing the page shows.
    keyboard->setLayout("QWERTZ (DE)");
    EXPECT_TRUE(bridge->takePosted().empty());
    keyboard->setLayout("QWERTY (EN)");
}
