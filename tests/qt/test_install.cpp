// cmake --install into a temporary prefix: the FHS layout, the desktop entry, the icons and the song
// type, then the installed program started as a file manager starts it for a song.
#include "HostTestSupport.h"
#include "ProductFolders.h"
#include "ProjectBundle.h"
#include "ProjectFixtures.h"
#include "Settings.h"
#include "TonkApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace projects;

namespace
{
struct Finished
{
    int exitCode = -1;
    QString output;
};

Finished run(const QString& program, const QStringList& arguments, int timeoutMs = 300000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Finished result;
    if (!process.waitForFinished(timeoutMs))
    {
        process.kill();
        process.waitForFinished();
        result.output = "did not finish: " + program;
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The value of a key in the [Desktop Entry] group.
QString desktopValue(const QString& entry, const QString& key)
{
    for (const QString& line : entry.split('\n'))
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    return QString();
}

class Install : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A blank in the prefix, as in a folder a user names.
        s_prefix = new QTemporaryDir(QDir::tempPath() + "/moodloom install-XXXXXX");
        ASSERT_TRUE(s_prefix->isValid());
        const Finished install =
            run(MOODLOOM_CMAKE_COMMAND, {"--install", MOODLOOM_BUILD_DIR, "--prefix", s_prefix->path()});
        ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_prefix;
        s_prefix = nullptr;
    }
    QString installed(const QString& path) const { return s_prefix->path() + "/" + path; }

    static QTemporaryDir* s_prefix;
};
QTemporaryDir* Install::s_prefix = nullptr;
} // namespace

TEST_F(Install, ProgramPageAndResourcesInAnFhsLayout)
{
    EXPECT_TRUE(QFileInfo(installed("bin/moodloom")).isExecutable());
    EXPECT_TRUE(QFileInfo(installed("bin/moodloom-driver")).isExecutable());
    for (const char* file :
         {"share/moodloom/html/tonk.html", "share/moodloom/html/tonk.css", "share/moodloom/html/js/bridge.js",
          "share/moodloom/resources/doc/LICENSE", "share/moodloom/resources/fonts/Muli-Regular.ttf"})
        EXPECT_TRUE(QFileInfo(installed(file)).isFile()) << file;
    for (const char* folder : {"share/moodloom/resources/instruments", "share/moodloom/resources/beats"})
        EXPECT_FALSE(QDir(installed(folder)).isEmpty()) << folder;
    // Nothing of the build's own bookkeeping, nothing of the build tree's layout.
    EXPECT_FALSE(QFileInfo(installed("share/moodloom/html/README.md")).exists());
    EXPECT_FALSE(QFileInfo(installed("share/moodloom/resources/beats/.built")).exists());
    EXPECT_FALSE(QFileInfo(installed("bin/res_trial")).exists());
    EXPECT_FALSE(QFileInfo(installed("bin/src")).exists());
}

TEST_F(Install, TheDesktopEntryIsValidAndOpensSongs)
{
    const QString path = installed("share/applications/moodloom.desktop");
    ASSERT_TRUE(QFileInfo(path).isFile());
    const Finished validate = run("desktop-file-validate", {path});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();

    const QString entry = readText(path);
    EXPECT_EQ(desktopValue(entry, "Name"), "Moodloom");
    EXPECT_EQ(desktopValue(entry, "Exec"), "\"" + installed("bin/moodloom") + "\" %f");
    EXPECT_EQ(desktopValue(entry, "TryExec"), installed("bin/moodloom"));
    EXPECT_EQ(desktopValue(entry, "Icon"), "moodloom");
    EXPECT_EQ(desktopValue(entry, "MimeType"), "application/x-moodloom-song;");
    EXPECT_EQ(desktopValue(entry, "StartupWMClass"), "moodloom");
}

TEST_F(Install, IconsInEverySizeOfTheTheme)
{
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        for (const QString& icon :
             {QString("apps/moodloom.png"), QString("mimetypes/application-x-moodloom-song.png")})
        {
            const QString path = installed(QString("share/icons/hicolor/%1x%1/").arg(size) + icon);
            QImage image(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString();
            EXPECT_EQ(image.size(), QSize(size, size)) << path.toStdString();
            // Drawn, not empty: the middle is opaque, the corner clear.
            EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << path.toStdString();
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << path.toStdString();
        }
}

// The type's file, compiled as the desktop compiles it, matches song files.
TEST_F(Install, TheSongTypeMatchesProjectFiles)
{
    const QString package = installed("share/mime/packages/moodloom.xml");
    ASSERT_TRUE(QFileInfo(package).isFile());
    QTemporaryDir mime;
    ASSERT_TRUE(mime.isValid());
    ASSERT_TRUE(QDir().mkpath(mime.path() + "/packages"));
    ASSERT_TRUE(QFile::copy(package, mime.path() + "/packages/moodloom.xml"));
    const Finished update = run("update-mime-database", {mime.path()});
    ASSERT_EQ(update.exitCode, 0) << update.output.toStdString();
    EXPECT_TRUE(readText(mime.path() + "/globs2").contains("application/x-moodloom-song:*.tonk"));
    const QString type = readText(mime.path() + "/application/x-moodloom-song.xml");
    EXPECT_TRUE(type.contains("Moodloom song")) << type.toStdString();
    EXPECT_TRUE(
        readText(mime.path() + "/icons").contains("application/x-moodloom-song:application-x-moodloom-song"));
    EXPECT_TRUE(
        readText(mime.path() + "/subclasses").contains("application/x-moodloom-song application/json"));
}

// A file manager runs the entry's command with the song's file: the installed program finds its page
// and resources under the prefix and opens the song once the page is ready.
TEST_F(Install, TheInstalledProgramStartsAndOpensASong)
{
    QTemporaryDir songs;
    ASSERT_TRUE(songs.isValid());
    engine()->clearProject();
    addIdea("Chorus", {{4410, false, {}}}, 3);
    const QString song = songs.path() + "/Song.tonkbundle";
    ASSERT_EQ(ProjectBundle::save(engine(), song, nullptr), 0);
    engine()->clearProject();
    // The agreement and the feedback prompt were answered before; the program shares this settings file.
    useProductFolders();
    Settings::setValue("eula", "agreed");
    Settings::setValue("feedback", "1");
    Settings::setValue("version", TonkApp::VERSION);
    Settings::save();

    // The command as the desktop splits it: a quoted program, then the file's field code.
    const QString exec = desktopValue(readText(installed("share/applications/moodloom.desktop")), "Exec");
    ASSERT_TRUE(exec.startsWith('"') && exec.endsWith("\" %f")) << exec.toStdString();
    const QStringList command{exec.mid(1, exec.size() - 5), song + "/project.tonk"};

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    // Line-buffered, so the engine's lines arrive while it runs. stdbuf preloads its library, which a
    // sanitized build must be told to accept.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "verify_asan_link_order=0");
    program.setProcessEnvironment(environment);
    program.start("stdbuf", {"-oL", command[0], command[1]});
    ASSERT_TRUE(program.waitForStarted());
    QString output;
    const QString loadedLoop = "Loaded loop " + song + "/project - Audio and MIDI/Chorus/loop0.wav";
    for (int i = 0; i < 600 && program.state() == QProcess::Running; ++i)
    {
        program.waitForReadyRead(100);
        output += QString::fromUtf8(program.readAll());
        if (output.contains("GUI Ready...") && output.contains(loadedLoop))
            break;
    }
    const bool stillRunning = program.state() == QProcess::Running;
    output += hosttest::endProgram(program);
    const std::string log = output.toStdString();
    EXPECT_TRUE(stillRunning) << log;
    EXPECT_TRUE(output.contains("Loading " + installed("share/moodloom/html/tonk.html"))) << log;
    EXPECT_TRUE(
        output.contains("Loaded Tonk Instrument Descriptor: " + installed("share/moodloom/resources/")))
        << log;
    EXPECT_TRUE(output.contains("GUI Ready...")) << log;
    EXPECT_TRUE(output.contains(loadedLoop)) << log;
    EXPECT_FALSE(output.contains("Error loading page.")) << log;
    EXPECT_FALSE(output.contains(" on line:")) << log;
    EXPECT_FALSE(output.contains("The page may not read")) << log;
}
