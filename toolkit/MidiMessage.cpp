/*
 * Packs velocity, note and channel, passed in that order, into status, note and velocity bytes;
 * asserts state the ranges, and without them the masks wrap larger values.
 */
#include "MidiMessage.h"

#include <cassert>

MidiMessage MidiMessage::createNoteOn(unsigned int velocity, unsigned int note, unsigned int channel)
{
    assert(channel < MIDI_NUM_CHANNELS);
    assert(note < MIDI_NUM_NOTES);
    assert(velocity < MIDI_NUM_VELOCITIES);
    // Channels count from 0: channel 2 gives status 0x92.
    return MidiMessage(static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
                       static_cast<uint8_t>(velocity & 0x7F));
}

MidiMessage MidiMessage::createNoteOff(unsigned int velocity, unsigned int note, unsigned int channel)
{
    assert(channel < MIDI_NUM_CHANNELS);
    assert(note < MIDI_NUM_NOTES);
    assert(velocity < MIDI_NUM_VELOCITIES);
    return MidiMessage(static_cast<uint8_t>(0x80 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
                       static_cast<uint8_t>(velocity & 0x7F));
}
