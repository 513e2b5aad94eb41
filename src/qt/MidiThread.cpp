/*
 * Starts a polling loop from either constructor, after opening the device, and owns the handler
 * that the loop polls until the destructor deletes it.
 */
#include "MidiThread.h"

#include "MidiInputHandler.h"

namespace
{
constexpr unsigned long POLL_INTERVAL_MS = 10;
}

MidiThread::MidiThread(TonkEngine* engine) : QThread(nullptr), m_pHandler(new MidiInputHandler(engine))
{
    begin();
}

MidiThread::MidiThread(MidiInputHandler* handler) : QThread(nullptr), m_pHandler(handler)
{
    begin();
}

void MidiThread::begin()
{
    m_pHandler->openDevice();
    start(QThread::InheritPriority);
}

MidiThread::~MidiThread()
{
    m_bStopRequested.store(true);
    // The loop must have ended before its handler is closed and freed.
    wait();
    m_pHandler->closeDevice();
    delete m_pHandler;
}

void MidiThread::run()
{
    while (!m_bStopRequested.load())
    {
        m_pHandler->poll();
        QThread::msleep(POLL_INTERVAL_MS);
    }
}
