/*
 * Turns PortMidi events into calls on a target and messages for the page. openDevice sets the
 * stream, poll reads from it and passes the events one by one to handleEvent, and closeDevice
 * clears it; without a stream the last two do nothing. The system-exclusive state outlives a
 * single event and a single poll, because such a message can span several of them. The device list
 * builds its entries with the id in front, the part openDevice reads back from the setting.
 */
#include "MidiInputHandler.h"

#include "MidiMessage.h"
#include "NativeInterfaces.h"
#include "Settings.h"
#include "TonkEngine.h"

#include <QDebug>

#include <string>

namespace
{
// These are compared with the whole status byte, channel bits included, so a note-on for channel 2
// (0x91) matches none of them.
constexpr int STATUS_NOTE_ON = 0x90;
constexpr int STATUS_NOTE_OFF = 0x80;
constexpr int STATUS_CONTROL_CHANGE = 0xB0;
constexpr int STATUS_SYSEX = 0xF0;
constexpr int END_OF_SYSEX = 0xF7;
constexpr int HOST_ERROR_TEXT = 128;

class EngineTarget : public MidiInputHandler::Target
{
public:
    explicit EngineTarget(TonkEngine* engine) : m_pEngine(engine) {}
    void noteOn(int note, int velocity) override { m_pEngine->noteOn(note, velocity); }
    void noteOff(int note) override { m_pEngine->noteOff(note); }
    void midiMessage(MidiMessage& message) override { m_pEngine->midiMessage(message); }

private:
    TonkEngine* m_pEngine;
};

// PortMidi packs the status into the lowest byte: 0x643C90 gives 0x90 at index 0, note 60 at 1 and
// velocity 100 at 2. The unsigned cast keeps the shift free of sign bits.
int byteOf(PmMessage message, int index)
{
    return static_cast<int>((static_cast<uint32_t>(message) >> (8 * index)) & 0xFF);
}

bool holdsEndOfSysex(PmMessage message, int firstByte)
{
    for (int i = firstByte; i < 4; ++i)
        if (byteOf(message, i) == END_OF_SYSEX)
            return true;
    return false;
}

// A status byte that is not real-time (F8-FF may come in the middle of a system-exclusive message).
bool isNonRealTimeStatus(int byte)
{
    // F7 lies below F8 and needs its own exclusion: it ends a system-exclusive message normally
    // rather than interrupting it.
    return byte >= 0x80 && byte < 0xF8 && byte != END_OF_SYSEX;
}

void logPmError(PmError err)
{
    qDebug().noquote() << "PortMidi error:" << Pm_GetErrorText(err);
}
} // namespace

// m_pEngineTarget is declared before m_pTarget in the class, so it is already built when get() is
// called; swapping the declarations would break this.
MidiInputHandler::MidiInputHandler(TonkEngine* engine)
    : m_pEngineTarget(new EngineTarget(engine)), m_pTarget(m_pEngineTarget.get()),
      m_pBridge(engine != nullptr ? engine->getJsBridge() : nullptr)
{
}

// The target stays the caller's: m_pEngineTarget is empty here, so nothing deletes it, and it must
// outlive the handler.
MidiInputHandler::MidiInputHandler(Target* target, NativeJsBridge* bridge)
    : m_pTarget(target), m_pBridge(bridge)
{
}

MidiInputHandler::~MidiInputHandler()
{
    qDebug() << "Terminating PortMidi...";
    Pm_Terminate();
}

int MidiInputHandler::openDevice()
{
    const QString text = Settings::value("MidiDevice");
    if (text == "None")
    {
        qDebug() << "MIDI input is off (MidiDevice None)";
        return 0;
    }
    bool ok = false;
    // "3. Keys" gives id 3: only the number before the first dot counts. Text without one, the
    // empty setting included, gives id 0.
    PmDeviceID id = text.section('.', 0, 0).trimmed().toInt(&ok);
    if (!ok)
        id = 0;
    qDebug() << "MidiDevice: Parsed devId" << id;

    const PmError err = Pm_Initialize();
    if (err != pmNoError)
    {
        logPmError(err);
        return 1;
    }
    const PmDeviceInfo* info = Pm_GetDeviceInfo(id);
    if (info == nullptr || !info->input)
    {
        // With no default input this id is pmNoDevice, whose info is null, so the check below
        // catches that case too.
        id = Pm_GetDefaultInputDeviceID();
        info = Pm_GetDeviceInfo(id);
    }
    if (info == nullptr || !info->input)
    {
        qDebug() << "No MIDI input device";
        return 0;
    }
    qDebug().noquote() << "Opening" << QString::fromUtf8(info->name);
    const PmError openErr = Pm_OpenInput(&m_pStream, id, nullptr, READ_BUFFER_EVENTS, nullptr, nullptr);
    if (openErr != pmNoError)
    {
        // poll, closeDevice and isOpen take a non-null stream as an open one.
        m_pStream = nullptr;
        logPmError(openErr);
        return 1;
    }
    return 0;
}

int MidiInputHandler::poll()
{
    if (m_pStream == nullptr)
        return 0;
    const int read = Pm_Read(m_pStream, m_readBuffer, READ_BUFFER_EVENTS);
    if (read < 1)
        return read;
    handleEvents(m_readBuffer, read);
    return read;
}

int MidiInputHandler::closeDevice()
{
    if (m_pStream == nullptr)
        return 0;
    const PmError err = Pm_Close(m_pStream);
    // Cleared even when closing failed, so the stream is never read or closed again.
    m_pStream = nullptr;
    if (err != pmNoError)
    {
        char text[HOST_ERROR_TEXT] = {0};
        Pm_GetHostErrorText(text, HOST_ERROR_TEXT);
        qDebug().noquote() << "PortMidi error:" << QString::fromLocal8Bit(text);
        return 1;
    }
    return 0;
}

void MidiInputHandler::handleEvents(const PmEvent* events, int count)
{
    for (int i = 0; i < count; ++i)
        handleEvent(events[i].message);
}

void MidiInputHandler::handleEvent(PmMessage message)
{
    const int status = byteOf(message, 0);
    if (m_bSkippingSysex)
    {
        // A status byte that is not real-time ends a system-exclusive message whose F7 was lost; the
        // event is the next message.
        if (!isNonRealTimeStatus(status))
        {
            // A continuing event can carry data in all four bytes, so F7 may sit in any of them,
            // the first included. The event is swallowed either way, and so is a real-time byte
            // that arrives in between.
            if (holdsEndOfSysex(message, 0))
            {
                m_bSkippingSysex = false;
                qDebug() << "sysex finished!";
            }
            return;
        }
        m_bSkippingSysex = false;
        qDebug() << "sysex ended without F7";
    }

    const int data1 = byteOf(message, 1);
    const int data2 = byteOf(message, 2);
    // By MIDI convention a note-on with velocity 0 releases the note, so it falls through to the
    // note-off branch.
    if (status == STATUS_NOTE_ON && data2 > 0)
    {
        m_pTarget->noteOn(data1, data2);
        post("note_on", data1);
    }
    else if (status == STATUS_NOTE_ON || status == STATUS_NOTE_OFF)
    {
        m_pTarget->noteOff(data1);
        post("note_off", data1);
    }
    else if (status == STATUS_SYSEX)
    {
        // Byte 0 is the F0 itself. A message that fits one event, such as F0 01 F7, is dropped
        // here without starting the skipping.
        if (!holdsEndOfSysex(message, 1))
            m_bSkippingSysex = true;
    }
    else if (status == STATUS_CONTROL_CHANGE)
    {
        MidiMessage controlChange(static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                                  static_cast<uint8_t>(data2));
        // Control changes reach the target only; unlike notes, they are not posted to the page.
        m_pTarget->midiMessage(controlChange);
    }
}

void MidiInputHandler::post(const char* key, int note)
{
    if (m_pBridge == nullptr)
        return;
    // Note 60 pressed becomes { "keyboard" : { "note_on" : "60" } }, with the number sent as a
    // string.
    m_pBridge->postToJs(std::string("{ \"keyboard\" : { \"") + key + "\" : \"" + std::to_string(note) +
                        "\" } }");
}

const QStringList& midiInputDeviceNames()
{
    // Callers get a reference to this one list, so whoever needs the entries past the next call
    // must copy them.
    static QStringList names;
    names.clear();
    // Idempotent; with the setting "None" the MIDI thread has not initialised PortMidi.
    const PmError err = Pm_Initialize();
    if (err != pmNoError)
    {
        logPmError(err);
        return names;
    }
    const int count = Pm_CountDevices();
    for (int id = 0; id < count; ++id)
    {
        // Outputs share the id range and are skipped without renumbering: with an output at id 1,
        // the entries start with "0." and "2.".
        const PmDeviceInfo* info = Pm_GetDeviceInfo(id);
        if (info != nullptr && info->input)
            names << QString("%1. %2").arg(id).arg(QString::fromUtf8(info->name));
    }
    return names;
}
