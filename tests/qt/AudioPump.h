// Stands in for the audio device where none runs (host tests, the screenshot tool): a GUI-thread timer
// that calls the engine's process with as many frames as wall-clock time says are due.
#pragma once

#include "TonkEngine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

class AudioPump : public QObject
{
public:
    explicit AudioPump(TonkEngine* engine) : m_pEngine(engine), m_buffer(2 * BLOCK)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { pump(); });
        m_clock.start();
        m_timer.start();
    }

    long long framesProcessed() const { return m_iFrames; }

private:
    static constexpr int BLOCK = 512;

    void pump()
    {
        const long long due = m_clock.elapsed() * 441 / 10;
        // After a stall (a busy machine) catch up at most a quarter of a second.
        if (due - m_iFrames > 11025)
            m_iFrames = due - 11025;
        while (m_iFrames < due)
        {
            const int frames = static_cast<int>(std::min<long long>(BLOCK, due - m_iFrames));
            m_pEngine->process(m_buffer.data(), static_cast<unsigned>(frames));
            m_iFrames += frames;
        }
    }

    TonkEngine* m_pEngine;
    std::vector<float> m_buffer;
    QTimer m_timer;
    QElapsedTimer m_clock;
    long long m_iFrames = 0;
};
