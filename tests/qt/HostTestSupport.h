// Helpers of the host tests: a captured debug log, an ALSA configuration of the test's own (with capture
// devices that read a file), writing a file and waiting on a condition.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace hosttest
{
// Keeps every debug line; devices log from the GUI thread, the MIDI thread logs too.
class LogCapture
{
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    static QStringList lines()
    {
        QMutexLocker lock(&mutex());
        return store();
    }
    static void clear()
    {
        QMutexLocker lock(&mutex());
        store().clear();
    }
    static int count(const QString& start)
    {
        int n = 0;
        for (const QString& line : lines())
            if (line.startsWith(start))
                ++n;
        return n;
    }
    static bool contains(const QString& start) { return count(start) > 0; }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        store() << message;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList s;
        return s;
    }
    QtMessageHandler m_previous = nullptr;
};

// What PortAudio said, as a device logged it first; empty when it said nothing.
inline QString loggedPortAudioError()
{
    for (const QString& line : LogCapture::lines())
        if (line.startsWith("PortAudio error: "))
            return line.mid(QString("PortAudio error: ").size());
    return QString();
}

// Writes an ALSA configuration under the test's home and points ALSA at it. Call before PortAudio is
// initialised: ALSA reads its configuration once.
inline QString useAlsaConfig(const QByteArray& text)
{
    const QString dir = QDir::homePath() + "/alsa";
    QDir().mkpath(dir);
    const QString path = dir + "/asound.conf";
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
    file.close();
    qputenv("ALSA_CONFIG_PATH", path.toLocal8Bit());
    return dir;
}

// Writes `bytes` to the file at `path`, making its folder first.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// The definition of an ALSA capture device whose opening shows: it reads `infile` while it is open, and
// cannot open once the file is gone. Writes the file, 4096 bytes of silence.
inline QString fileCapture(const QString& infile)
{
    writeFile(infile, QByteArray(4096, '\0'));
    return QString("{ type file slave.pcm { type null } file \"/dev/null\" infile \"%1\" format \"raw\" }")
        .arg(infile);
}

// Polls a condition for up to `seconds`; true as soon as it holds.
inline bool waitFor(const std::function<bool()>& condition, int seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}
// Ends a program the test started, as the desktop ends it (killed when it does not go within 10 s),
// and returns what it wrote that was not read yet.
inline QString endProgram(QProcess& program)
{
    program.terminate();
    if (!program.waitForFinished(10000))
    {
        program.kill();
        program.waitForFinished();
    }
    return QString::fromUtf8(program.readAll());
}
} // namespace hosttest
