/*
 * Turns live note and controller calls into events timed from m_iStartTime. noteOn stores the
 * start of a held note in m_noteOnTimes, and noteOff needs that entry before it adds the closing
 * event. Moving m_iStartTime shifts the take's current time, which fold then brings into the loop.
 * While erasing is on nothing is recorded; switching it off works out what to remove and passes it
 * to eraseRange.
 */
#include "MidiRecorder.h"

#include "Platform.h"

#include <iostream>

int64_t MidiRecorder::defaultClock()
{
    return static_cast<int64_t>(timeGetTime() * 1000u);
}

MidiRecorder::MidiRecorder()
{
    // -1 marks a free note because 0 is a valid start time.
    for (unsigned i = 0; i < MIDI_NUM_NOTES; ++i)
        m_noteOnTimes[i] = -1;
}

void MidiRecorder::setLoopMode(int mode, int64_t loopLengthMicroseconds)
{
    m_iLoopMode = mode;
    m_iLoopLength = loopLengthMicroseconds;
}

void MidiRecorder::setLoopLength(int64_t microseconds)
{
    m_iLoopLength = microseconds;
}

int64_t MidiRecorder::resetStartTime()
{
    m_iStartTime = now();
    return m_iStartTime;
}

void MidiRecorder::setPosition(int64_t positionMicroseconds)
{
    m_iStartTime = now() - positionMicroseconds;
}

void MidiRecorder::setRecording(bool on)
{
    m_bRecording = on;
    // In loop mode the start time stays, so recording joins the loop at its present position;
    // otherwise the take restarts at 0.
    if (on && m_iLoopMode != 1)
        m_iStartTime = now();
}

int64_t MidiRecorder::fold(int64_t t) const
{
    if (!folding())
        return t;
    // Times in the take are never negative.
    int64_t r = t % m_iLoopLength;
    // The remainder takes the sign of t: with a loop of 4000000, -500000 stays -500000 and becomes
    // 3500000 here.
    if (r < 0)
        r += m_iLoopLength;
    return r;
}

int64_t MidiRecorder::currentTime() const
{
    return fold(now() - m_iStartTime);
}

void MidiRecorder::noteOn(int note)
{
    if (note < 0 || note >= static_cast<int>(MIDI_NUM_NOTES))
        return;
    if (m_bErasing || !m_bRecording || m_noteOnTimes[note] != -1)
        return;
    const int64_t t = currentTime();
    m_events.insertEvent(t, MidiMessage::createNoteOn(64, static_cast<unsigned>(note), 0));
    m_noteOnTimes[note] = t;
}

void MidiRecorder::noteOff(int note)
{
    if (note < 0 || note >= static_cast<int>(MIDI_NUM_NOTES))
        return;
    if (m_bErasing || !m_bRecording || m_noteOnTimes[note] == -1)
        return;
    const int64_t t = currentTime();
    // With a loop of 4000000, an on at 3900000 and an off at 100000 give an off at 3999999, an on
    // at 0 and, after this block, the off at 100000.
    if (t < m_noteOnTimes[note] && folding())
    {
        // Held across the loop's end: close it at the end and start it again at the beginning.
        m_events.insertEvent(m_iLoopLength - 1,
                             MidiMessage::createNoteOff(64, static_cast<unsigned>(note), 0));
        m_events.insert(m_events.begin(),
                        TimedMidiEvent(0, MidiMessage::createNoteOn(64, static_cast<unsigned>(note), 0)));
        std::cout << "Note wrapped, splitting it up!" << std::endl;
    }
    m_events.insertEvent(t, MidiMessage::createNoteOff(64, static_cast<unsigned>(note), 0));
    m_noteOnTimes[note] = -1;
}

void MidiRecorder::recordMessage(const MidiMessage& message)
{
    // Notes must come through noteOn and noteOff, which keep m_noteOnTimes in step.
    if (message.isNote())
        return;
    if (!m_bRecording || m_bErasing)
        return;
    m_events.insertEvent(currentTime(), message);
}

void MidiRecorder::setErasing(bool on)
{
    if (on)
    {
        // A repeated start keeps the point where the erase began.
        if (!m_bErasing)
        {
            m_iEraseStartClock = now();
            m_iEraseStart = m_iEraseStartClock - m_iStartTime;
        }
        m_bErasing = true;
        return;
    }
    if (!m_bErasing)
        return;
    m_bErasing = false;

    const int64_t end = fold(now() - m_iStartTime);
    // The start was stored unfolded, so both ends are folded with the loop length in force now.
    m_iEraseStart = fold(m_iEraseStart);
    if (!folding())
    {
        if (end >= m_iEraseStart)
            eraseRange(m_iEraseStart, end);
        return;
    }
    // Folded ends cannot show a full lap. In a loop of 4000000, erasing from 1000000 for 5000000
    // ends at 2000000, which would otherwise clear only that short stretch.
    if (now() - m_iEraseStartClock >= m_iLoopLength)
        eraseRange(0, m_iLoopLength);
    else if (end > m_iEraseStart)
        eraseRange(m_iEraseStart, end);
    else if (end < m_iEraseStart)
    {
        // The erase went past the loop's end.
        eraseRange(m_iEraseStart, m_iLoopLength);
        eraseRange(0, end);
    }
    // Ending where it began, in less than a lap: nothing to erase.
}

void MidiRecorder::eraseRange(int64_t eraseStartMicroseconds, int64_t eraseEndMicroseconds)
{
    const int64_t es = eraseStartMicroseconds;
    const int64_t ee = eraseEndMicroseconds;
    if (ee < es)
    {
        std::cerr << "MidiRecorder: erase range ends before it starts, ignored" << std::endl;
        return;
    }
    bool soundingAtStart[MIDI_NUM_NOTES] = {};
    bool soundingAtEnd[MIDI_NUM_NOTES] = {};
    for (auto it = m_events.begin(); it != m_events.end();)
    {
        const MidiMessage& msg = it->second;
        const int64_t t = it->first;
        if (!msg.isNote() || t > ee)
        {
            ++it;
            continue;
        }
        const unsigned n = msg.m_data1 & 0x7F;
        // The last note event before the range decides whether the note sounds at its start.
        // Erasing 1500000 to 2000000 from a note held 1000000 to 3000000 adds an off at 1500000
        // and an on at 2000000.
        if (t < es)
        {
            soundingAtStart[n] = soundingAtEnd[n] = msg.isNoteOn();
            ++it;
            continue;
        }
        // Read before the erase, because msg refers into the element being removed.
        soundingAtEnd[n] = msg.isNoteOn();
        it = m_events.erase(it);
    }
    for (unsigned n = 0; n < MIDI_NUM_NOTES; ++n)
    {
        if (soundingAtStart[n] && es != 0)
            m_events.insertEvent(es, MidiMessage::createNoteOff(64, n, 0));
        // At the loop's end there is nothing left to resume, so no note is reopened there.
        if (soundingAtEnd[n] && ee != m_iLoopLength)
            m_events.insertEvent(ee, MidiMessage::createNoteOn(64, n, 0));
    }
}

void MidiRecorder::clear()
{
    m_events.clear();
}
