// Polls the MIDI input every 10 ms on a thread of its own; without a device it sleeps until stopped.
#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class MidiInputHandler;
class TonkEngine;

class MidiThread : public QThread
{
public:
    // Builds the handler for the engine (taking the engine's page bridge, so build this after the web
    // view), opens the device the settings name and starts polling. A thread without a device polls
    // nothing. GUI thread.
    explicit MidiThread(TonkEngine* engine);
    // The same with a handler of the caller's, which the thread takes over.
    explicit MidiThread(MidiInputHandler* handler);
    // Stops and joins the thread (one poll and one 10 ms sleep at most), closes the device and
    // terminates PortMidi. GUI thread.
    ~MidiThread() override;

    MidiInputHandler* handler() const { return m_pHandler; }

protected:
    void run() override;

private:
    void begin();

    std::atomic<bool> m_bStopRequested{false};
    // Wakes a thread that has no device to poll.
    std::mutex m_stopMutex;
    std::condition_variable m_stop;
    bool m_bRunEnded = false; // under m_stopMutex
    MidiInputHandler* m_pHandler;
};
