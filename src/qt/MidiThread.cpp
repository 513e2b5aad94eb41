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
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_bStopRequested.store(true);
    }
    m_stop.notify_all();
    // QThread::wait() orders nothing the thread sanitizer can see (Qt's futex mutex), so the end of run()
    // is also told through our own mutex before the handler is touched here.
    {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        m_stop.wait(lock, [this] { return m_bRunEnded || !isRunning(); }); // or it never started
    }
    wait();
    m_pHandler->closeDevice();
    delete m_pHandler;
}

void MidiThread::run()
{
    // Nothing to poll: waking every 10 ms for it would cost an idle program for nothing.
    if (!m_pHandler->isOpen())
    {
        std::unique_lock<std::mutex> lock(m_stopMutex);
        m_stop.wait(lock, [this] { return m_bStopRequested.load(); });
    }
    else
    {
        while (!m_bStopRequested.load())
        {
            m_pHandler->poll();
            QThread::msleep(POLL_INTERVAL_MS);
        }
    }
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_bRunEnded = true;
    m_stop.notify_all();
}
