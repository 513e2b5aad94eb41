// One three-byte MIDI channel message.
#pragma once

#include <cstdint>

// Counts, not highest values: channels run from 0 to 15, notes and velocities from 0 to 127.
constexpr unsigned int MIDI_NUM_CHANNELS = 16;
constexpr unsigned int MIDI_NUM_NOTES = 128;
constexpr unsigned int MIDI_NUM_VELOCITIES = 128;

class MidiMessage
{
public:
    MidiMessage() = default;
    // Stores the bytes unchecked; the factories below do the range work.
    MidiMessage(uint8_t status, uint8_t data1, uint8_t data2)
        : m_status(status), m_data1(data1), m_data2(data2)
    {
    }
    ~MidiMessage() = default;

    static MidiMessage createNoteOn(unsigned int velocity, unsigned int note, unsigned int channel);
    static MidiMessage createNoteOff(unsigned int velocity, unsigned int note, unsigned int channel);

    // The upper four bits hold the kind and the lower four the channel, so 0x93 is a note-on too.
    bool isNote() const { return isNoteOn() || isNoteOff(); }
    bool isNoteOn() const { return (m_status & 0xF0) == 0x90; }
    bool isNoteOff() const { return (m_status & 0xF0) == 0x80; }
    bool isControlChange() const { return (m_status & 0xF0) == 0xB0; }

    bool operator==(const MidiMessage& other) const = default;

    uint8_t m_status = 0;
    uint8_t m_data1 = 0;
    uint8_t m_data2 = 0;
};
