// The computer keyboard as a playing surface: two rows of keys form a piano, a few keys shift the octave,
// and space, Backspace and Return drive the loop recorder. Everything it does is posted to the page.
#pragma once

#include <json/json.h>
#include <string>
#include <vector>

class TonkEngine;
class LoopRecorder;
class NativeJsBridge;
class KeyboardLayout;

class Keyboard
{
public:
    explicit Keyboard(TonkEngine* engine);

    void setJsBridge(NativeJsBridge* bridge) { m_pJsBridge = bridge; }

    // The three shared layouts (English, French, German), created on first use.
    static std::vector<KeyboardLayout*> availableLayouts();
    // Unknown names select the English layout.
    void setLayout(std::string name);
    KeyboardLayout* layout() const { return m_pLayout; }
    // The label of the key that plays as englishKey in the current layout (UTF-8), empty for none.
    std::string keyLabel(int englishKey) const;

    // Auto-repeated events are ignored. Takes anything with key() and isAutoRepeat(), such as a QKeyEvent,
    // so the engine needs no GUI library.
    template <typename KeyEvent> void keyPress(KeyEvent* event)
    {
        keyPress(event->key(), event->isAutoRepeat());
    }
    template <typename KeyEvent> void keyRelease(KeyEvent* event)
    {
        keyRelease(event->key(), event->isAutoRepeat());
    }
    void keyPress(int key, bool autoRepeat);
    void keyRelease(int key, bool autoRepeat);

    void handleKeyEvent(int key, bool pressed);
    // -1 for a key that plays no note; results above 127 are clipped.
    int keyToNote(int key) const;
    void shiftOctave(int direction);

    // drum_pad_mode, enabled, and the layout's name and key labels (key_labels, octave_keys).
    void toJson(Json::Value& root) const;
    void handleMessage(Json::Value message);

    bool isEnabled() const { return m_bEnabled; }
    int baseNote() const { return m_iBaseNote; }
    bool isDrumPadMode() const { return m_bDrumPadMode; }

private:
    void post(const std::string& text);

    TonkEngine* m_pEngine;
    LoopRecorder* m_pLoopRecorder;
    NativeJsBridge* m_pJsBridge = nullptr;
    bool m_bEnabled = false;
    int m_iBaseNote = 48;
    bool m_bDrumPadMode = false;
    int m_iSavedBaseNote = 48;
    KeyboardLayout* m_pLayout;
};
