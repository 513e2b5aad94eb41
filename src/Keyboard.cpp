/*
 * Turns key events into notes, octave shifts and loop recorder commands, and reports each to the
 * page as JSON text. An event passes the auto-repeat filter, then the layout, which translates it
 * to the English key in the same place, and handleKeyEvent() then acts on that code. A note is the
 * current base note plus the key's fixed offset, so octave shifts and drum pad mode work purely by
 * changing the base. Messages from the page can shift the octave, switch drum pad mode and enable
 * the keyboard, which starts disabled.
 */
#include "Keyboard.h"

#include "KeyboardLayout.h"
#include "LoopRecorder.h"
#include "NativeInterfaces.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QtCore/qnamespace.h>
#include <algorithm>
#include <cstdio>

namespace
{
// Offsets from the base note; the lower row is one octave with its black keys on the row above, the
// upper row continues upwards.
int noteOffset(int key)
{
    // Qt's codes for letters and digits equal their upper-case ASCII values, so character
    // constants match them. A key without a note gives -1, because 0 is the offset of 'Z'.
    switch (key)
    {
    case 'Z':
        return 0;
    case 'S':
        return 1;
    case 'X':
        return 2;
    case 'D':
        return 3;
    case 'C':
        return 4;
    case 'V':
        return 5;
    case 'G':
        return 6;
    case 'B':
        return 7;
    case 'H':
        return 8;
    case 'N':
        return 9;
    case 'J':
        return 10;
    case 'M':
        return 11;
    case 'Q':
        // The upper row starts one octave above 'Z': with the initial base of 48, 'Z' plays 48 and
        // 'Q' plays 60.
        return 12;
    case '2':
        return 13;
    case 'W':
        return 14;
    case '3':
        return 15;
    case 'E':
        return 16;
    // '4' has no entry, as a piano has no black key between offsets 16 and 17; the same holds for
    // '8' between 23 and 24.
    case 'R':
        return 17;
    case '5':
        return 18;
    case 'T':
        return 19;
    case '6':
        return 20;
    case 'Y':
        return 21;
    case '7':
        return 22;
    case 'U':
        return 23;
    case 'I':
        return 24;
    case '9':
        return 25;
    case 'O':
        return 26;
    case '0':
        return 27;
    case 'P':
        return 28;
    default:
        return -1;
    }
}

// The English keys of the note table in order of their offsets, then the two octave keys.
const int NOTE_KEYS[] = {'Z', 'S', 'X', 'D', 'C', 'V', 'G', 'B', 'H', 'N', 'J', 'M', 'Q', '2', 'W',
                         '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U', 'I', '9', 'O', '0', 'P'};
// The bracket keys shift the octave too, but only these two are labelled for the page.
const int OCTAVE_KEYS[] = {Qt::Key_Comma, Qt::Key_Period};

// A Latin-1 key code as the UTF-8 text of its character; empty for none.
std::string keyText(int key)
{
    // Leaves out control codes and Qt's special keys, whose codes lie far above Latin-1.
    if (key < 0x20 || key > 0xFF)
        return std::string();
    if (key < 0x80)
        return std::string(1, static_cast<char>(key));
    // Codes from 0x80 take two bytes in UTF-8. 0xC9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x09 = 0x89.
    return {static_cast<char>(0xC0 | (key >> 6)), static_cast<char>(0x80 | (key & 0x3F))};
}
} // namespace

// The engine may be null: the octave keys still work then, while notes and the loop recorder are
// skipped.
Keyboard::Keyboard(TonkEngine* engine)
    : m_pEngine(engine), m_pLoopRecorder(engine ? engine->getLoopRecorder() : nullptr),
      m_pLayout(availableLayouts().front())
{
}

std::vector<KeyboardLayout*> Keyboard::availableLayouts()
{
    // Shared by every keyboard and kept for the life of the process.
    static KeyboardLayout english;
    static AZERTYKeyboardLayout french;
    static QWERTZKeyboardLayout german;
    // English must stay first, since the constructor and setLayout() take the front entry as the
    // default.
    static const std::vector<KeyboardLayout*> layouts{&english, &french, &german};
    return layouts;
}

void Keyboard::setLayout(std::string name)
{
    std::vector<KeyboardLayout*> layouts = availableLayouts();
    KeyboardLayout* previous = m_pLayout;
    m_pLayout = layouts.front();
    for (KeyboardLayout* layout : layouts)
    {
        if (layout->name() == name)
        {
            m_pLayout = layout;
            break;
        }
    }
    // The page labels its keys after the layout.
    if (m_pLayout != previous)
    {
        Json::Value state;
        toJson(state);
        post(Json::StyledWriter().write(state));
    }
}

std::string Keyboard::keyLabel(int englishKey) const
{
    return keyText(m_pLayout->keyAt(englishKey));
}

// Qt marks both the releases and the presses it generates for a held key as repeats. Dropping both
// kinds keeps a held key sounding as one note.
void Keyboard::keyPress(int key, bool autoRepeat)
{
    if (!autoRepeat)
        handleKeyEvent(key, true);
}

void Keyboard::keyRelease(int key, bool autoRepeat)
{
    if (!autoRepeat)
        handleKeyEvent(key, false);
}

int Keyboard::keyToNote(int key) const
{
    int offset = noteOffset(key);
    if (offset < 0)
        return -1;
    int note = m_iBaseNote + offset;
    // With the base at 120, 'P' would be 148 and becomes 127, so several keys can share the top
    // note.
    return note > 127 ? 127 : note;
}

// Relies on the base being a multiple of 12, which the start value, the drum pad base and the
// shifts here all keep.
void Keyboard::shiftOctave(int direction)
{
    if ((m_iBaseNote == 0 && direction < 0) || (m_iBaseNote > 119 && direction > 0) || direction == 0)
        return;
    // Whole octaves within 0..120, so every key plays a note of 0..127 (the top octave clipped to 127).
    const int wanted = m_iBaseNote + 12 * std::clamp(direction, -11, 11);
    const int base = std::clamp(wanted, 0, 120);
    const int steps = (base - m_iBaseNote) / 12;
    if (steps == 0)
        return;
    m_iBaseNote += 12 * steps;
    // Reports the octaves really moved, not those asked for: from 48, a shift of 11 stops at 120
    // and posts 6.
    post("{ \"keyboard\" : { \"octave_shift\" : " + std::to_string(steps) + " } }");
}

void Keyboard::handleKeyEvent(int key, bool pressed)
{
    if (!m_bEnabled)
        return;
    // Done before press and release part ways, so both resolve to the same English key and the
    // switch below serves every layout.
    key = m_pLayout->mapKey(key);

    if (!pressed)
    {
        // Keys with other duties give -1 here, so releasing space or an octave key does nothing.
        int note = keyToNote(key);
        if (note >= 0 && m_pEngine)
        {
            m_pEngine->noteOff(note);
            post("{ \"keyboard\" : { \"note_off\" : \"" + std::to_string(note) + "\" } }");
        }
        return;
    }

    switch (key)
    {
    case Qt::Key_Space:
    {
        Transport* transport = m_pEngine ? m_pEngine->getTransport() : nullptr;
        if (m_pLoopRecorder && !m_pLoopRecorder->m_bSuspended)
        {
            // As the record button: stopped, it arms a synchronised take that the first note starts;
            // a second press disarms it.
            const bool armed = transport && transport->syncRecord() != 0;
            const bool on = !(m_pLoopRecorder->isRecording() || armed);
            // While the transport is playing, or when there is none, recording starts at once
            // instead of being armed.
            if (on && transport && !transport->isPlaying())
                transport->setSyncRecord(1);
            else
            {
                // Disarming comes with a setRecording(false), so one press ends both an armed take
                // and a running one.
                if (!on && armed)
                    transport->setSyncRecord(0);
                m_pLoopRecorder->setRecording(on);
            }
        }
        if (m_pLoopRecorder)
        {
            Json::Value state;
            m_pLoopRecorder->toJson(state);
            post(Json::StyledWriter().write(state));
        }
        if (transport)
            post(Json::StyledWriter().write(transport->toJson()));
        post("{ \"loop_recorder\" : { \"toggle_recording\" : 1 } }");
        break;
    }
    case Qt::Key_Comma:
    case Qt::Key_BracketLeft:
        // Drum pads keep their fixed base, so the octave keys rest in that mode.
        if (!m_bDrumPadMode)
            shiftOctave(-1);
        break;
    case Qt::Key_Period:
    case Qt::Key_BracketRight:
        if (!m_bDrumPadMode)
            shiftOctave(1);
        break;
    case Qt::Key_Backspace:
        if (m_pLoopRecorder && !m_pLoopRecorder->m_bSuspended)
        {
            m_pLoopRecorder->clear();
            post("{ \"loop_recorder\" : { \"clear_recording\" : 1 } }");
        }
        break;
    case Qt::Key_Return:
        if (m_pLoopRecorder && !m_pLoopRecorder->m_bSuspended && m_pEngine)
        {
            m_pEngine->createLoopFromLoopRecorder();
            post("{ \"loop_recorder\" : { \"copy_to_loop\" : 1 } }");
        }
        break;
    default:
    {
        int note = keyToNote(key);
        if (note >= 0 && m_pEngine)
        {
            // A computer key reports no strength, so each press passes the same 127.
            m_pEngine->noteOn(note, 127);
            post("{ \"keyboard\" : { \"note_on\" : \"" + std::to_string(note) + "\" } }");
        }
        break;
    }
    }
}

// Replaces whatever root held. A label's position in key_labels is its note offset, so entry 12
// names the key that plays as 'Q'.
void Keyboard::toJson(Json::Value& root) const
{
    root = Json::Value(Json::objectValue);
    root["drum_pad_mode"] = m_bDrumPadMode;
    root["enabled"] = m_bEnabled;
    // What the keys are called on the user's keyboard: the note keys by offset, then octave down and up.
    root["layout"] = m_pLayout->name();
    Json::Value& labels = root["key_labels"] = Json::Value(Json::arrayValue);
    for (int key : NOTE_KEYS)
        labels.append(keyLabel(key));
    Json::Value& octave = root["octave_keys"] = Json::Value(Json::arrayValue);
    for (int key : OCTAVE_KEYS)
        octave.append(keyLabel(key));
}

// Each field is checked by itself, so one of the wrong type is skipped and the others still apply.
// The octave shift comes first: sent together with drum_pad_mode true at base 48, a shift of 1 is
// saved as 60 and returns when the mode ends.
void Keyboard::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("keyboard"))
        return;
    const Json::Value& keyboard = message["keyboard"];
    if (!keyboard.isObject())
        return;
    if (keyboard.isMember("octave_shift"))
    {
        const Json::Value& shift = keyboard["octave_shift"];
        // Also turns away whole numbers outside the range of int, on which asInt() would throw.
        if (shift.isInt())
            shiftOctave(shift.asInt());
        else
            printf("Keyboard: ignoring octave_shift that is not an integer\n");
    }
    if (keyboard.isMember("drum_pad_mode"))
    {
        const Json::Value& drumPad = keyboard["drum_pad_mode"];
        if (drumPad.isBool())
        {
            bool on = drumPad.asBool();
            // Only a change counts. A repeated true would save the drum base 36 over the player's
            // own base note.
            if (on != m_bDrumPadMode)
            {
                m_bDrumPadMode = on;
                if (on)
                {
                    m_iSavedBaseNote = m_iBaseNote;
                    m_iBaseNote = 36;
                }
                else
                {
                    m_iBaseNote = m_iSavedBaseNote;
                }
            }
        }
        else
        {
            printf("Keyboard: ignoring drum_pad_mode that is not a bool\n");
        }
    }
    if (keyboard.isMember("enabled"))
    {
        const Json::Value& enabled = keyboard["enabled"];
        if (enabled.isBool())
            m_bEnabled = enabled.asBool();
        else
            printf("Keyboard: ignoring enabled that is not a bool\n");
    }
}

void Keyboard::post(const std::string& text)
{
    // Without a bridge the text is dropped, and the keys keep working.
    if (m_pJsBridge)
        m_pJsBridge->postToJs(text);
}
