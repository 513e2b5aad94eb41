// MIDI input through PortMidi: note-ons, note-offs and control changes on channel 1 go to the engine,
// and every played note is posted to the page as the computer keyboard's notes are.
#pragma once

#include <QStringList>

#include <portmidi.h>

#include <memory>

class MidiMessage;
class NativeJsBridge;
class TonkEngine;

class MidiInputHandler
{
public:
    static constexpr int READ_BUFFER_EVENTS = 64;

    // Where the handled messages go: the engine in the program.
    class Target
    {
    public:
        virtual ~Target() = default;
        virtual void noteOn(int note, int velocity) = 0;
        virtual void noteOff(int note) = 0;
        virtual void midiMessage(MidiMessage& message) = 0;
    };

    // Takes the engine's page bridge as it is now (null when the engine has none). GUI thread.
    explicit MidiInputHandler(TonkEngine* engine);
    // The same handling for another target.
    MidiInputHandler(Target* target, NativeJsBridge* bridge);
    // Logs "Terminating PortMidi..." and terminates PortMidi. Close the device first.
    ~MidiInputHandler();
    MidiInputHandler(const MidiInputHandler&) = delete;
    MidiInputHandler& operator=(const MidiInputHandler&) = delete;

    // Opens the input the setting MidiDevice names ("None": no input, PortMidi left alone; empty, gone or
    // not an input: PortMidi's default input). 0 when a device was opened or none is wanted or available
    // (logged), 1 on a PortMidi error (logged). GUI thread.
    int openDevice();
    // Reads up to 64 waiting events and handles them; the number read, 0 without a stream, or PortMidi's
    // negative error code. MIDI thread.
    int poll();
    // 0 on success or without a stream, 1 when PortMidi failed (its host error text is logged).
    int closeDevice();

    // Handles events as poll does after reading them.
    void handleEvents(const PmEvent* events, int count);

    bool isOpen() const { return m_pStream != nullptr; }
    bool skippingSysex() const { return m_bSkippingSysex; }

private:
    void handleEvent(PmMessage message);
    void post(const char* key, int note);

    std::unique_ptr<Target> m_pEngineTarget;
    Target* m_pTarget;
    NativeJsBridge* m_pBridge;
    PortMidiStream* m_pStream = nullptr;
    PmEvent m_readBuffer[READ_BUFFER_EVENTS];
    bool m_bSkippingSysex = false;
};

// One "%1. %2" entry (PortMidi id, name) per input device, in id order. Initialises PortMidi when it is
// not yet, so the list is complete whatever the setting. A shared list that each call rebuilds. GUI thread.
const QStringList& midiInputDeviceNames();
