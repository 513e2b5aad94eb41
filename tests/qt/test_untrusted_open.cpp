// Songs from someone else and settings files damaged on disk, through the real program: each crafted
// case ends in a log line or a message, nothing outside the song or the settings file is read into the
// program, written or removed, and the program still answers afterwards.
#include "HostTestSupport.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "ModalAnswers.h"
#include "ProductFolders.h"
#include "ProgramFixture.h"
#include "Project.h"
#include "ProjectBundle.h"
#include "Settings.h"
#include "TonkApp.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "TonkUI.h"
#include "TonkWebView.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

// Readable failures: paths and entries as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace
{
using hosttest::writeFile;

QByteArray bytesOf(const QString& path)
{
    return QFile::encodeName(path);
}

void makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_EQ(::mkfifo(bytesOf(path).constData(), 0644), 0) << path.toStdString();
}

void makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(bytesOf(target).constData(), bytesOf(link).constData()), 0) << link.toStdString();
}

// What lies at path, without following it: its kind, a link's target, a regular file's content.
QString entryAt(const QString& path)
{
    struct stat st;
    if (::lstat(bytesOf(path).constData(), &st) != 0)
        return "missing";
    QString entry = QString::number(st.st_mode, 8) + " " + QString::number(st.st_rdev);
    if (S_ISLNK(st.st_mode))
        entry += " -> " + QFileInfo(path).symLinkTarget();
    else if (S_ISREG(st.st_mode))
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            entry += " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
    }
    return entry;
}

// Every entry below folder as entryAt gives it, to show that nothing there changed.
QStringList tree(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        entries << path + " " + entryAt(path);
    }
    entries.sort();
    return entries;
}

// What the engine prints while it runs, for the lines it writes to standard output.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file = std::tmpfile();
        m_saved = ::dup(1);
        ::dup2(::fileno(m_file), 1);
    }
    ~StdoutCapture() { finish(); }
    QString finish()
    {
        if (m_saved < 0)
            return m_text;
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        m_saved = -1;
        std::rewind(m_file);
        char buffer[4096];
        size_t got;
        QByteArray text;
        while ((got = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0)
            text.append(buffer, static_cast<int>(got));
        std::fclose(m_file);
        m_text = QString::fromUtf8(text);
        return m_text;
    }

private:
    std::FILE* m_file = nullptr;
    int m_saved = -1;
    QString m_text;
};

std::vector<std::string> ideaNames(TonkEngine* engine)
{
    std::vector<std::string> names;
    IdeaCollection* ideas = engine->getIdeaCollection();
    std::lock_guard<std::recursive_mutex> lock(ideas->m_mutex);
    for (Idea* idea : *ideas)
        names.push_back(idea->name() + ":" + std::to_string(idea->loops().size()));
    return names;
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

class UntrustedSongTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useProductFolders();
        Settings::setValue("eula", "agreed");
        Settings::setValue("feedback", "1");
        Settings::setValue("version", TonkApp::VERSION);
        ASSERT_TRUE(m_dir.isValid());
        m_songs = m_dir.path() + "/songs";
        m_outside = m_dir.path() + "/outside";
        QDir().mkpath(m_songs);
        QDir().mkpath(m_outside);
    }

    QTemporaryDir m_dir;
    QString m_songs;
    QString m_outside;
    hosttest::LogCapture m_log;
};

// Opening crafted songs through the main window, one after the other in one running program.
TEST_F(UntrustedSongTest, CraftedSongsAreRefusedOrReadOnlyWithinThemselves)
{
    Program program({});
    TonkApp* app = program.app.get();
    TonkEngine* engine = app->engine();
    TonkUI* ui = app->mainWindow();

    // A real song, and outside the songs a copy of its media that links will point at.
    engine->clearProject();
    addIdea(engine, "Take", 3000);
    const QString real = m_songs + "/Real.tonkbundle";
    ASSERT_EQ(ProjectBundle::save(engine, real, nullptr), 0);
    engine->clearProject();
    const QString realMedia = real + "/project - Audio and MIDI";
    ASSERT_TRUE(QFileInfo(realMedia + "/Take/loop0.wav").isFile());
    const QByteArray projectText = [&] {
        QFile f(real + "/project.tonk");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(projectText.isEmpty());
    ASSERT_TRUE(QFile::copy(realMedia + "/Take/loop0.wav", m_outside + "/secret.wav"));
    ASSERT_TRUE(QFile::copy(realMedia + "/Take.mid", m_outside + "/secret.mid"));
    QDir().mkpath(m_outside + "/Private");
    ASSERT_TRUE(QFile::copy(realMedia + "/Take/loop0.wav", m_outside + "/Private/loop0.wav"));
    writeFile(m_outside + "/MY_NOTES.txt", "not part of any song\n");

    auto bundle = [&](const QString& name) { return m_songs + "/" + name + ".tonkbundle"; };
    auto media = [&](const QString& name) { return bundle(name) + "/project - Audio and MIDI"; };
    auto copyReal = [&](const QString& name)
    {
        writeFile(bundle(name) + "/project.tonk", projectText);
        QDir().mkpath(media(name) + "/Take");
        ASSERT_TRUE(QFile::copy(realMedia + "/Take/loop0.wav", media(name) + "/Take/loop0.wav"));
        ASSERT_TRUE(QFile::copy(realMedia + "/Take.mid", media(name) + "/Take.mid"));
    };

    writeFile(bundle("Deep") + "/project.tonk", nested(1001));
    writeFile(m_songs + "/deep.tonk", "{\"project\":" + nested(5000) + "}");
    makeFifo(bundle("Fifo") + "/project.tonk");
    makeFifo(m_songs + "/fifo.tonk");
    makeLink("/dev/zero", bundle("Zero") + "/project.tonk");
    makeLink("/dev/zero", m_songs + "/zero.tonk");
    writeFile(m_songs + "/huge.tonk", QByteArray(ProjectBundle::MAX_PROJECT_FILE_BYTES + 1, ' '));
    makeLink(real, m_songs + "/Linked.tonkbundle");
    makeLink(m_outside + "/MY_NOTES.txt", bundle("LinkedFile") + "/project.tonk");
    // Links out of the song: a loop, an idea folder, an idea's MIDI file and the whole media folder.
    copyReal("Outside");
    makeLink(m_outside + "/secret.wav", media("Outside") + "/Take/loop1.wav");
    makeLink(m_outside + "/Private", media("Outside") + "/Private");
    makeLink(m_outside + "/secret.mid", media("Outside") + "/Private.mid");
    makeFifo(media("Outside") + "/Take/loop2.wav");
    writeFile(bundle("OutsideMedia") + "/project.tonk", projectText);
    makeLink(realMedia, media("OutsideMedia"));
    copyReal("LinkedMidi");
    QFile::remove(media("LinkedMidi") + "/Take.mid");
    makeLink(m_outside + "/secret.mid", media("LinkedMidi") + "/Take.mid");
    // What an interrupted save leaves is no idea, and opening leaves it alone.
    copyReal("Temp");
    QDir().mkpath(media("Temp") + "/.moodloom-tmp-abc123");
    ASSERT_TRUE(QFile::copy(realMedia + "/Take/loop0.wav", media("Temp") + "/.moodloom-tmp-abc123/loop0.wav"));
    // Names that are not UTF-8: an idea folder and a whole song.
    copyReal("Latin");
    ASSERT_EQ(::mkdir((bytesOf(media("Latin")) + "/Caf\xe9").constData(), 0755), 0);
    const QByteArray latinSong = bytesOf(m_songs) + "/Caf\xe9.tonkbundle";
    ASSERT_EQ(::mkdir(latinSong.constData(), 0755), 0);
    {
        std::FILE* f = std::fopen((latinSong + "/project.tonk").constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(projectText.constData(), 1, static_cast<size_t>(projectText.size()), f);
        std::fclose(f);
    }
    const QByteArray latinIdea = bytesOf(media("Latin")) + "/Caf\xe9";

    struct Case
    {
        QString path;
        // Empty when the song opens; otherwise the start of the message's informative text.
        QString refusal;
        std::vector<std::string> ideas;
        QString logged;
    };
    const QString notJson = "It is not a song: its text is not JSON.";
    const QString notRegular = "It is not a regular file.";
    const QString link = "Its project file is a link";
    const std::vector<Case> cases = {
        {bundle("Deep"), notJson, {}, "Not opening"},
        {m_songs + "/deep.tonk", notJson, {}, "Not opening"},
        {bundle("Fifo"), notRegular, {}, "Not opening"},
        {m_songs + "/fifo.tonk", notRegular, {}, "Not opening"},
        {bundle("Zero"), link, {}, "Skipped"},
        {m_songs + "/zero.tonk", notRegular, {}, "Not opening"},
        {m_songs + "/huge.tonk", "It is too large to be a song.", {}, "Not opening"},
        {bundle("LinkedFile"), link, {}, "Skipped"},
        // A bundle that is itself a link is the user's choice: it opens what it points to.
        {m_songs + "/Linked.tonkbundle", "", {"Take:1"}, "Loading idea: Take"},
        // The loop, idea folder and MIDI file that are links, and the FIFO, are skipped.
        {bundle("Outside"), "", {"Take:1"}, "Skipped " + media("Outside") + "/Take/loop1.wav: a symbolic link"},
        {bundle("OutsideMedia"), "", {}, "Skipped \"" + media("OutsideMedia")},
        {bundle("LinkedMidi"), "", {"Take:1"}, "Skipped " + media("LinkedMidi") + "/Take/../Take.mid"},
        {bundle("Temp"), "", {"Take:1"}, "Loading idea: Take"},
        {bundle("Latin"), "", {"Take:1", "A New Idea:0"}, "Loading idea: Take"},
        // A name the program cannot spell is not found.
        {QFile::decodeName(latinSong), "There is no such file.", {}, "Not opening"},
    };

    const QStringList outsideBefore = tree(m_outside);
    const QStringList realBefore = tree(real);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.toStdString());
        const QStringList songBefore = tree(QFileInfo(c.path).isDir() ? c.path : QFileInfo(c.path).absolutePath());
        hosttest::LogCapture::clear();
        ModalAnswers refused;
        if (!c.refusal.isEmpty())
            refused.messageBox(QMessageBox::Ok);
        StdoutCapture printed;
        ui->openTonk(c.path);
        const QString log = hosttest::LogCapture::lines().join("\n") + "\n" + printed.finish();
        if (!c.refusal.isEmpty())
        {
            ASSERT_TRUE(refused.done()) << refused.unexpected().join(",").toStdString();
            ASSERT_EQ(refused.seen().size(), 1);
            EXPECT_TRUE(refused.seen().first().contains(" | " + c.refusal))
                << refused.seen().first().toStdString();
        }
        else
            EXPECT_EQ(ideaNames(engine), c.ideas);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(tree(QFileInfo(c.path).isDir() ? c.path : QFileInfo(c.path).absolutePath()), songBefore);
        EXPECT_EQ(tree(m_outside), outsideBefore);
        EXPECT_TRUE(answers(app));
    }
    EXPECT_EQ(tree(real), realBefore);
    struct stat st;
    EXPECT_EQ(::lstat(latinIdea.constData(), &st), 0);
    EXPECT_EQ(::lstat((latinSong + "/project.tonk").constData(), &st), 0);

    // The page's messages are outside text too: nested too deep for the reader, they are dropped.
    {
        StdoutCapture printed;
        EXPECT_EQ(ui->webView()->handleMessage("{\"transport\":" + QString(nested(1001)) + "}"), QString());
        EXPECT_TRUE(printed.finish().contains("Ignoring JSON API message that cannot be read"));
        EXPECT_TRUE(answers(app));
    }

    // What was skipped never reaches a save: the song saved again holds only its own idea.
    ui->openTonk(bundle("Outside"));
    const QString copy = m_dir.path() + "/Copy.tonkbundle";
    ASSERT_EQ(ProjectBundle::save(engine, copy, nullptr), 0);
    EXPECT_EQ(QDir(copy + "/project - Audio and MIDI").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"Take", "Take.mid", "Take.wav"}));
    EXPECT_EQ(QDir(copy + "/project - Audio and MIDI/Take").entryList(QDir::Files), QStringList{"loop0.wav"});
    EXPECT_EQ(tree(m_outside), outsideBefore);
    engine->getProject()->setModified(false);
    // Qt cannot list these names, so its clean-up would not find them.
    ::rmdir(latinIdea.constData());
    ::unlink((latinSong + "/project.tonk").constData());
    ::rmdir(latinSong.constData());
}

void removeEntry(const QString& path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
    else
        ::unlink(bytesOf(path).constData());
}

// A character device of the test's own, the same as /dev/zero, in a temporary folder: a save that went
// through to it would replace this node, never the system's.
bool makeZeroNode(const QString& path)
{
    return ::mknod(bytesOf(path).constData(), S_IFCHR | 0666, makedev(1, 5)) == 0;
}

struct BadSettings
{
    const char* name;
    // Puts the bad file in place at path; dir is a temporary folder for what it points to.
    std::function<bool(const QString& path, const QString& dir)> make;
};

std::ostream& operator<<(std::ostream& out, const BadSettings& c)
{
    return out << c.name;
}

const BadSettings kBadSettings[] = {
    {"Deep",
     [](const QString& path, const QString&)
     {
         writeFile(path, "<settings>" + QByteArray("<a>").repeated(30000) + QByteArray("</a>").repeated(30000) +
                              "</settings>");
         return true;
     }},
    {"Malformed",
     [](const QString& path, const QString&)
     {
         writeFile(path, "<settings><eula>agreed</settings>");
         return true;
     }},
    {"TooLarge",
     [](const QString& path, const QString&)
     {
         writeFile(path, "<settings><a>" + QByteArray(Settings::MAX_FILE_BYTES, 'x') + "</a></settings>");
         return true;
     }},
    {"Fifo", [](const QString& path, const QString&) { return ::mkfifo(bytesOf(path).constData(), 0644) == 0; }},
    {"Folder", [](const QString& path, const QString&) { return QDir().mkpath(path); }},
    {"Node", [](const QString& path, const QString&) { return makeZeroNode(path); }},
    {"LinkToFifo",
     [](const QString& path, const QString& dir)
     {
         return ::mkfifo(bytesOf(dir + "/fifo").constData(), 0644) == 0 &&
                ::symlink(bytesOf(dir + "/fifo").constData(), bytesOf(path).constData()) == 0;
     }},
    {"LinkToNode",
     [](const QString& path, const QString& dir)
     { return makeZeroNode(dir + "/zero") && ::symlink(bytesOf(dir + "/zero").constData(), bytesOf(path).constData()) == 0; }},
    {"LinkToAFile",
     [](const QString& path, const QString& dir)
     {
         writeFile(dir + "/elsewhere.xml", "<settings><eula>agreed</eula></settings>");
         return ::symlink(bytesOf(dir + "/elsewhere.xml").constData(), bytesOf(path).constData()) == 0;
     }},
};

// The agreement and feedback dialogs would wait for a person: a program starting on defaults shows
// them, so the test answers for the user in memory once the settings have been read.
QtMessageHandler g_forward = nullptr;
void agreeAtFirstRun(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_forward)
        g_forward(type, context, text);
    if (text.contains("First run Qt4"))
    {
        Settings::setValue("eula", "agreed");
        Settings::setValue("feedback", "1");
    }
}

class BadSettingsAtStartTest : public ::testing::TestWithParam<BadSettings>
{
protected:
    void SetUp() override
    {
        useProductFolders();
        ASSERT_TRUE(m_dir.isValid());
        m_path = Settings::filePath();
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        removeEntry(m_path);
    }
    void TearDown() override { removeEntry(m_path); }

    QTemporaryDir m_dir;
    QString m_path;
    hosttest::LogCapture m_log;
};

// The program starts on defaults, says why in the log, answers, and leaves the file (and whatever it
// points to) as it was, also when it saves its settings at exit.
TEST_P(BadSettingsAtStartTest, IsSetAsideAndKept)
{
    if (!GetParam().make(m_path, m_dir.path()))
        GTEST_SKIP() << "cannot make " << GetParam().name << " here";
    const QString before = entryAt(m_path);
    const QStringList outsideBefore = tree(m_dir.path());
    g_forward = qInstallMessageHandler(agreeAtFirstRun);
    {
        Program program({});
        TonkApp* app = program.app.get();
        ASSERT_NE(app->mainWindow(), nullptr);
        EXPECT_TRUE(hosttest::LogCapture::contains("Settings file " + m_path + " set aside:"));
        EXPECT_TRUE(Settings::fileSetAside());
        EXPECT_TRUE(answers(app));
        app->mainWindow()->webView()->setGuiReady();
        EXPECT_TRUE(answers(app));
    }
    qInstallMessageHandler(g_forward);
    EXPECT_TRUE(hosttest::LogCapture::contains("Failed to write to " + m_path));
    EXPECT_EQ(entryAt(m_path), before);
    EXPECT_EQ(tree(m_dir.path()), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(Crafted, BadSettingsAtStartTest, ::testing::ValuesIn(kBadSettings),
                         [](const ::testing::TestParamInfo<BadSettings>& info) { return info.param.name; });

// A settings file that became something else while the program ran is not written through either.
TEST_F(BadSettingsAtStartTest, SaveWritesOnlyARegularFileOrAMissingOne)
{
    Settings::load();
    ASSERT_EQ(entryAt(m_path).left(3), "100") << "a missing file is written at once";
    for (const BadSettings& c : kBadSettings)
    {
        SCOPED_TRACE(c.name);
        removeEntry(m_path);
        if (!c.make(m_path, m_dir.path()))
            continue;
        const QString before = entryAt(m_path);
        const QStringList outsideBefore = tree(m_dir.path());
        Settings::setValue("eula", "agreed");
        const bool regular = before.startsWith("100");
        EXPECT_EQ(Settings::save(), regular);
        if (!regular)
        {
            EXPECT_EQ(entryAt(m_path), before);
            EXPECT_EQ(tree(m_dir.path()), outsideBefore);
        }
        removeEntry(m_path);
        removeEntry(m_dir.path() + "/fifo");
        removeEntry(m_dir.path() + "/zero");
    }
    removeEntry(m_path);
    EXPECT_TRUE(Settings::save());
    EXPECT_EQ(entryAt(m_path).left(3), "100");
}
} // namespace

int main(int argc, char** argv)
{
    return runEachTestInItsOwnProcess(argc, argv);
}
