// The desktop program started as a user starts it, on ALSA's null device: what it holds in memory once
// its page is up.
#include "HostTestSupport.h"
#include "ProductFolders.h"
#include "Sanitized.h"
#include "Settings.h"
#include "TonkApp.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
// Kilobytes of a field of /proc/<pid>/status ("VmRSS", "RssAnon", ...); -1 when the process is gone.
long statusKilobytes(qint64 pid, const QByteArray& field)
{
    QFile file(QString("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    return -1;
}

const long LIMIT_KILOBYTES = 200 * 1024;
} // namespace

TEST(StartupMemory, TheProgramHoldsAtMost200MegabytesOnceItsPageIsUp)
{
#if defined(MOODLOOM_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine swell every process";
#endif
    // No agreement or feedback dialog stands in the way; the program shares this settings file.
    useProductFolders();
    Settings::setValue("eula", "agreed");
    Settings::setValue("feedback", "1");
    Settings::setValue("version", TonkApp::VERSION);
    Settings::save();

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    // Line-buffered, so that the ready line arrives while it runs; stdbuf runs the program in its place.
    program.start("stdbuf", {"-oL", QCoreApplication::applicationDirPath() + "/moodloom"});
    ASSERT_TRUE(program.waitForStarted());
    QString output;
    for (int i = 0; i < 600 && program.state() == QProcess::Running && !output.contains("GUI Ready..."); ++i)
    {
        program.waitForReadyRead(100);
        output += QString::fromUtf8(program.readAll());
    }
    // The page lays itself out and paints after it reports ready: the most over the next seconds counts.
    long rss = -1;
    long anon = -1;
    long file = -1;
    for (int i = 0; i < 30 && program.state() == QProcess::Running; ++i)
    {
        const long now = statusKilobytes(program.processId(), "VmRSS");
        if (now > rss)
        {
            rss = now;
            anon = statusKilobytes(program.processId(), "RssAnon");
            file = statusKilobytes(program.processId(), "RssFile");
        }
        program.waitForReadyRead(100);
        output += QString::fromUtf8(program.readAll());
    }
    const bool stillRunning = program.state() == QProcess::Running;
    output += hosttest::endProgram(program);
    const std::string log = output.toStdString();
    ASSERT_TRUE(stillRunning) << log;
    ASSERT_TRUE(output.contains("GUI Ready...")) << log;
    ASSERT_GT(rss, 0);
    std::printf("Resident after start: %ld kB (anonymous %ld kB, files %ld kB)\n", rss, anon, file);
    EXPECT_LE(rss, LIMIT_KILOBYTES) << "anonymous " << anon << " kB, files " << file << " kB";
    // The free-take tapes alone are 135 MB; none of them is made at start.
    EXPECT_FALSE(output.contains("FreestyleRecorder activated.")) << log;
}
