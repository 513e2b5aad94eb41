// The whole program in this process: TonkApp is the application, so this test has its own main and
// builds one TonkApp per test, on the offscreen platform with ALSA's null device and its own folders.
#include "AudioDevice.h"
#include "BridgeRelay.h"
#include "HostTestSupport.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Keyboard.h"
#include "KeyboardLayout.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MidiThread.h"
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
#include "TestJson.h"
#include "TonkWebView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <portaudio.h>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
int indexIn(const QStringList& log, const QString& line)
{
    for (int i = 0; i < log.size(); ++i)
        if (log[i].contains(line))
            return i;
    return -1;
}

class TonkAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings' folder follows the product's identity, which TonkApp sets; the map is read once.
        useProductFolders();
        Settings::setValue("eula", "agreed");
        Settings::setValue("feedback", "1");
        Settings::setValue("version", TonkApp::VERSION);
        hosttest::LogCapture::clear();
        ASSERT_TRUE(m_dir.isValid());
    }

    // A saved project of one idea.
    QString savedProject(TonkEngine* engine, const QString& name, const std::string& idea)
    {
        engine->clearProject();
        addIdea(engine, idea, 3000);
        // Saved from a thread of its own: a save on the GUI thread turns the event loop meanwhile, and the
        // page must not get ready before the test says so.
        int saved = 1;
        std::thread([&] { saved = ProjectBundle::save(engine, m_dir.path() + "/" + name, nullptr); }).join();
        EXPECT_EQ(saved, 0);
        engine->clearProject();
        return m_dir.path() + "/" + name;
    }

    QTemporaryDir m_dir;
    hosttest::LogCapture m_log;
};
} // namespace

TEST_F(TonkAppTest, StartsInOrderAndShutsDownInOrder)
{
    Settings::instance().remove("version");
    Settings::setValue("KeyboardLayout", "AZERTY (FR)");
    auto program = std::make_unique<Program>(QStringList{m_dir.path() + "/Song.tonkbundle", "ignored"});
    TonkApp* app = program->app.get();
    TonkEngine* engine = app->engine();

    // First run: the version is stored, the project folder made and remembered.
    EXPECT_TRUE(app->isFirstRun());
    EXPECT_GE(indexIn(hosttest::LogCapture::lines(), "First run Qt4"), 0);
    EXPECT_EQ(Settings::value("version"), "1.1.8");
    const QString projects =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Moodloom/";
    EXPECT_TRUE(QFileInfo(projects).isDir()) << projects.toStdString();
    EXPECT_EQ(Settings::value("last_tonk_load_path"), projects);
    EXPECT_EQ(app->startPath(), m_dir.path() + "/Song.tonkbundle");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.1.8");
    EXPECT_EQ(QCoreApplication::organizationDomain(), "brindle.example");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "moodloom");

    // Everything in place: the page bridge through the relay, the devices, MIDI and the layout.
    ASSERT_NE(app->mainWindow(), nullptr);
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_EQ(engine->getJsBridge(), &pageRelay());
    EXPECT_EQ(pageRelay().target(), static_cast<NativeJsBridge*>(app->mainWindow()->webView()));
    ASSERT_NE(app->outputDevice(), nullptr);
    EXPECT_EQ(engine->getAudioDevice(), app->outputDevice());
    EXPECT_TRUE(app->outputDevice()->isOpen());
    EXPECT_EQ(app->recordingDevice(), nullptr);
    ASSERT_NE(app->midiThread(), nullptr);
    EXPECT_TRUE(app->midiThread()->isRunning());
    EXPECT_EQ(engine->getKeyboard()->layout()->name(), "AZERTY (FR)");
    EXPECT_GE(indexIn(hosttest::LogCapture::lines(), "Registering custom FL Studio search path for: "), 0);

    // Nobody chose an input: none is used, not even by a render, and an unknown one is refused.
    EXPECT_EQ(app->inputDevice(), -1);
    app->setInputDevice(1000);
    EXPECT_EQ(app->inputDevice(), -1);
    addIdea(engine, "Take", 2000);
    ASSERT_TRUE(engine->renderToWavFile((m_dir.path() + "/mix.wav").toStdString()));
    EXPECT_EQ(app->inputDevice(), -1);
    EXPECT_EQ(app->recordingDevice(), nullptr);
    EXPECT_FALSE(app->outputDevice()->inputEnabled());
    EXPECT_TRUE(app->outputDevice()->isOpen());
    engine->getProject()->setModified(false);

    hosttest::LogCapture::clear();
    program.reset();
    const QStringList steps = {"Settings saved",       "MIDI input stopped",  "Audio devices closed",
                               "PortAudio terminated", "Page bridge cleared", "Main window deleted"};
    for (int i = 1; i < steps.size(); ++i)
        EXPECT_LT(indexIn(hosttest::LogCapture::lines(), steps[i - 1]),
                  indexIn(hosttest::LogCapture::lines(), steps[i]))
            << steps[i].toStdString();
    EXPECT_GE(indexIn(hosttest::LogCapture::lines(), steps.first()), 0);
    // Nothing is left running: no device, no page, PortAudio terminated.
    EXPECT_EQ(engine->getAudioDevice(), nullptr);
    EXPECT_EQ(pageRelay().target(), nullptr);
    EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
    EXPECT_TRUE(settingsFile().contains("<version>1.1.8</version>"));
}

// One application per process: each stored version gets its own test.
class TonkAppVersionTest : public TonkAppTest,
                           public ::testing::WithParamInterface<std::pair<const char*, bool>>
{
};

TEST_P(TonkAppVersionTest, OnlyAnotherVersionIsAFirstRun)
{
    const auto& [version, firstRun] = GetParam();
    Settings::setValue("version", version);
    Program program({});
    EXPECT_EQ(program.app->isFirstRun(), firstRun) << version;
    EXPECT_EQ(Settings::value("version"), "1.1.8");
    EXPECT_TRUE(program.app->startPath().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(StoredVersions, TonkAppVersionTest,
                         ::testing::Values(std::make_pair("1.1.8", false), std::make_pair("1.0.2", true),
                                           std::make_pair("0.0", true)));

TEST_F(TonkAppTest, CommandLineProjectOpensOnReadinessBeforeAFileOpenRequest)
{
    Program program({m_dir.path() + "/First.tonkbundle"});
    TonkApp* app = program.app.get();
    TonkEngine* engine = app->engine();
    savedProject(engine, "First.tonkbundle", "One");
    const QString second = savedProject(engine, "Second.tonk", "Two");

    QFileOpenEvent request(second);
    EXPECT_TRUE(QCoreApplication::sendEvent(app, &request));
    EXPECT_EQ(app->mainWindow()->pendingPath(), second);
    EXPECT_EQ(engine->getIdeaCollection()->numIdeas(), 0);

    hosttest::LogCapture::clear();
    app->mainWindow()->webView()->setGuiReady();
    // The command-line project was loaded, then the requested one replaced it.
    EXPECT_LT(indexIn(hosttest::LogCapture::lines(), "GUI Ready..."),
              indexIn(hosttest::LogCapture::lines(), "Opening tonk from setGuiReady..."));
    EXPECT_EQ(app->mainWindow()->currentProjectPath(), second);
    ASSERT_EQ(engine->getIdeaCollection()->numIdeas(), 1);
    EXPECT_EQ(engine->getIdeaCollection()->activeIdea()->name(), "Two");
    EXPECT_EQ(Settings::value("last_tonk_load_path"), second);
}

// A text file named on the command line is refused, and Ctrl+S afterwards asks for a name instead of
// writing over it.
TEST_F(TonkAppTest, ATextFileOnTheCommandLineIsNeverOverwritten)
{
    const QString notes = m_dir.path() + "/notes.txt";
    const QByteArray text = "Remember: tune the guitar.\n";
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Program program({notes});
    TonkApp* app = program.app.get();
    TonkUI* ui = app->mainWindow();
    const QString title = ui->windowTitle();
    ModalAnswers refused;
    refused.messageBox(QMessageBox::Ok);
    ui->webView()->setGuiReady();
    ASSERT_TRUE(refused.done());
    EXPECT_TRUE(refused.seen().first().startsWith(notes + " could not be opened as a song."))
        << refused.seen().first().toStdString();
    EXPECT_TRUE(ui->currentProjectPath().isEmpty());
    EXPECT_EQ(ui->windowTitle(), title);

    addIdea(app->engine(), "Take", 1000);
    ModalAnswers askedForAName;
    askedForAName.fileDialog(QString());
    QTimer::singleShot(0, ui, [ui] { ui->actionSaveTonk->trigger(); });
    for (int i = 0; i < 2000 && !askedForAName.done(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(askedForAName.done());
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"notes.txt"});
    app->engine()->getProject()->setModified(false);
}

// Quitting with unsaved work: Cancel keeps the program running, Discard ends the event loop.
TEST_F(TonkAppTest, QuitAsksAboutUnsavedWork)
{
    Program program({});
    TonkApp* app = program.app.get();
    addIdea(app->engine(), "Unsaved", 1000);
    ModalAnswers answers;
    answers.messageBox(QMessageBox::Cancel).messageBox(QMessageBox::Discard);
    bool stillOpenAfterCancel = false;
    QTimer::singleShot(0, app,
                       [&]()
                       {
                           app->mainWindow()->actionQuit->trigger();
                           stillOpenAfterCancel = app->mainWindow()->isVisible();
                           app->mainWindow()->actionQuit->trigger();
                       });
    // Closing the last window ends the loop, as in main.
    app->exec();
    EXPECT_TRUE(answers.done());
    EXPECT_TRUE(stillOpenAfterCancel);
    EXPECT_FALSE(app->mainWindow()->isVisible());
}

TEST_F(TonkAppTest, InputsFollowTheChoice)
{
    Program program({});
    TonkApp* app = program.app.get();
    const std::vector<std::string> inputs = app->getInputDeviceNames();
    if (inputs.empty())
        GTEST_SKIP() << "ALSA's null device offers no inputs here";
    app->setInputDevice(0);
    EXPECT_EQ(app->inputDevice(), 0);
    const bool onOutput = app->recordingDevice() == nullptr;
    EXPECT_EQ(app->outputDevice()->inputEnabled(), onOutput);
    app->setInputDevice(-1);
    EXPECT_EQ(app->inputDevice(), -1);
    EXPECT_EQ(app->recordingDevice(), nullptr);
    EXPECT_FALSE(app->outputDevice()->inputEnabled());
}

namespace
{
// Whether this process holds the file open, as the system sees it.
bool holdsOpen(const QString& path)
{
    const QDir fds("/proc/self/fd");
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path)
            return true;
    return false;
}

// Two capture devices whose opening shows: each reads a file of its own while it is open. "default"
// plays and captures (its capture is the output device's input), "mic" only captures.
struct Captures
{
    explicit Captures(const QString& dir) : line(dir + "/line.raw"), mic(dir + "/mic.raw")
    {
        hosttest::useAlsaConfig(QString("pcm.mic %1\n"
                                        "pcm.!default { type asym playback.pcm { type null } capture.pcm %2 }\n")
                                    .arg(hosttest::fileCapture(mic), hosttest::fileCapture(line))
                                    .toUtf8());
    }
    QString line;
    QString mic;
};

int entryOf(TonkApp* app, const char* device)
{
    const std::vector<std::string> names = app->getInputDeviceNames();
    const auto it = std::find(names.begin(), names.end(), std::string(device) + " - Ch. 1/2");
    return it != names.end() ? static_cast<int>(it - names.begin()) : -1;
}

} // namespace

// A microphone in use shows on a desktop: the program opens a capture device only while an audio-input
// instrument is the instrument, whether the input is the output device's own or a separate one.
TEST_F(TonkAppTest, TheMicrophoneIsOpenOnlyWhileAnInputInstrumentIsChosen)
{
    const Captures captures(m_dir.path());
    Program program({});
    TonkApp* app = program.app.get();
    TonkEngine* engine = app->engine();
    ASSERT_TRUE(app->outputDevice()->isOpen());
    EXPECT_FALSE(app->outputDevice()->streamHasInput());
    EXPECT_FALSE(holdsOpen(captures.line));
    EXPECT_FALSE(holdsOpen(captures.mic));

    const int libraryId = engine->getInstrument()->id();
    for (const char* device : {"default", "mic"})
    {
        SCOPED_TRACE(device);
        const QString opened = QString(device) == "mic" ? captures.mic : captures.line;
        const QString other = QString(device) == "mic" ? captures.line : captures.mic;
        const int entry = entryOf(app, device);
        ASSERT_GE(entry, 0);
        engine->loadInstrument(500 + entry);
        EXPECT_EQ(app->inputDevice(), entry);
        EXPECT_TRUE(holdsOpen(opened));
        EXPECT_FALSE(holdsOpen(other));
        EXPECT_TRUE(app->outputDevice()->isOpen());

        engine->loadInstrument(libraryId);
        EXPECT_EQ(app->inputDevice(), -1);
        EXPECT_FALSE(holdsOpen(opened));
        EXPECT_FALSE(holdsOpen(other));
        EXPECT_TRUE(app->outputDevice()->isOpen());
        EXPECT_FALSE(app->outputDevice()->streamHasInput());
        EXPECT_EQ(app->recordingDevice(), nullptr);
    }
}

// The inputs are the instruments 500 to 599: every one the page lists can be chosen, and each shows
// its own name and description.
TEST_F(TonkAppTest, EveryListedInputCanBeChosen)
{
    // Two null devices of 64 channel pairs each: more inputs than there are ids for.
    hosttest::useAlsaConfig("pcm.spare { type null }\npcm.!default { type null }\n");
    Program program({});
    TonkApp* app = program.app.get();
    TonkEngine* engine = app->engine();
    const std::string pianoDescription = engine->getInstrument()->description();
    Json::Value collection;
    engine->getInstrumentCollection()->handleMessage(
        parseJson("{ \"instrument_collection\" : { \"series_filter\" : \"Audio Input Devices\" } }"));
    engine->getInstrumentCollection()->toJson(collection);
    const Json::Value& listed = collection["instrument_collection"]["instruments"];
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_TRUE(hosttest::LogCapture::contains("Audio input "));
    for (Json::ArrayIndex i = 0; i < listed.size(); ++i)
    {
        const int id = listed[i]["id"].asInt();
        SCOPED_TRACE(listed[i]["name"].asString());
        engine->loadInstrument(id);
        ASSERT_EQ(engine->getInstrument()->id(), id);
        EXPECT_EQ(app->inputDevice(), id - 500);
        EXPECT_EQ(engine->getInstrument()->name(), listed[i]["name"].asString());
        EXPECT_NE(engine->getInstrument()->description(), pianoDescription);
        EXPECT_EQ(engine->getInstrument()->description(), listed[i]["description"].asString());
    }
}

// A device that cannot be opened is not silent: the user is told which one and what PortAudio said,
// and the program goes on without it.
TEST_F(TonkAppTest, AnOutputThatCannotOpenIsNamedToTheUser)
{
    // A device that cannot play its own rate: the stored rate, which it does not take either, gives way
    // to the device's rate, and the stream still fails.
    hosttest::useAlsaConfig(
        "pcm.null { type null }\npcm.!default { type plug slave { pcm \"null\" rate 400000 } }\n");
    Settings::setValue("AudioDeviceSampleRate", "400000");
    Program program({});
    TonkApp* app = program.app.get();
    ASSERT_NE(app->outputDevice(), nullptr);
    EXPECT_FALSE(app->outputDevice()->isOpen());
    const QString error = hosttest::loggedPortAudioError();
    ASSERT_FALSE(error.isEmpty());
    const QString text = problemText(app);
    EXPECT_TRUE(text.contains("audio output \u201cdefault (ALSA)\u201d")) << text.toStdString();
    EXPECT_TRUE(text.contains(error)) << text.toStdString();
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_TRUE(answers(app));
    // The settings are saved at exit, and the next test of this executable reads them.
    Settings::instance().remove("AudioDeviceSampleRate");
}

namespace
{
long peakKilobytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

// A stored sample rate that the output does not play costs nothing: 1 Hz sized the input's rate
// conversion for 45 million frames. Each rate comes from the settings file, as at a start.
TEST_F(TonkAppTest, AStoredSampleRateIsBoundedByTheOutputsRates)
{
    Program program({});
    TonkApp* app = program.app.get();
    ASSERT_NE(app->outputDevice(), nullptr);
    for (const char* stored : {"1", "0", "-44100", "2147483647", "4000000000"})
    {
        SCOPED_TRACE(stored);
        app->closeOutputDevice();
        QFile file(Settings::filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            QString("<!DOCTYPE settings>\n<settings>\n <AudioDeviceSampleRate>%1</AudioDeviceSampleRate>\n"
                    " <eula>agreed</eula>\n</settings>\n")
                .arg(stored)
                .toUtf8());
        file.close();
        Settings::instance().remove("AudioDeviceSampleRate");
        Settings::load();
        ASSERT_EQ(Settings::value("AudioDeviceSampleRate"), QString(stored));
        const long before = peakKilobytes();
        app->openOutputDevice();
        ASSERT_NE(app->outputDevice(), nullptr);
        // The null device's own rate.
        EXPECT_EQ(app->outputDevice()->sampleRate(), 44100);
        EXPECT_TRUE(app->outputDevice()->isOpen());
        EXPECT_LT(peakKilobytes() - before, 32 * 1024) << "kilobytes more at the peak";
    }
}

TEST_F(TonkAppTest, AnInputThatCannotOpenIsNamedToTheUserAndTheOutputPlaysOn)
{
    const Captures captures(m_dir.path());
    Program program({});
    TonkApp* app = program.app.get();
    TonkEngine* engine = app->engine();
    // Gone since the devices were listed, as an unplugged or busy device.
    QFile::remove(captures.mic);
    QFile::remove(captures.line);
    ASSERT_EQ(problemText(app), QString()) << problemText(app).toStdString();

    engine->loadInstrument(500 + entryOf(app, "mic"));
    const QString error = hosttest::loggedPortAudioError();
    ASSERT_FALSE(error.isEmpty());
    QString text = problemText(app);
    EXPECT_TRUE(text.contains("audio input \u201cmic - Ch. 1/2\u201d: " + error)) << text.toStdString();

    // The output device's own input: the output opens without it and plays on.
    engine->loadInstrument(500 + entryOf(app, "default"));
    text = problemText(app);
    EXPECT_TRUE(text.contains("audio input \u201cdefault - Ch. 1/2\u201d")) << text.toStdString();
    EXPECT_TRUE(text.contains("mic - Ch. 1/2")) << "one message holds every problem since it was shown";
    EXPECT_TRUE(app->outputDevice()->isOpen());
    EXPECT_FALSE(app->outputDevice()->streamHasInput());
}

// A file-open request that arrives while the window is still being built (the agreement dialog runs an
// event loop) is kept and handed to the window once it exists.
namespace
{
QString g_earlyRequest;
QtMessageHandler g_previousHandler;

void answerAgreementWithARequest(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_previousHandler(type, context, text);
    if (!text.contains("First run Qt4"))
        return;
    // The application exists from here on; the window does not yet.
    static ModalAnswers* answers = nullptr;
    delete answers;
    answers = new ModalAnswers();
    answers->dialog(
        [](QWidget* dialog)
        {
            QPushButton* agree = dialog->findChild<QPushButton*>("pushButtonAgree");
            if (!agree)
                return false;
            QFileOpenEvent request(g_earlyRequest);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &request);
            agree->click();
            return true;
        });
}
} // namespace

TEST_F(TonkAppTest, AFileOpenRequestDuringTheAgreementWaitsForTheWindow)
{
    Settings::instance().remove("version");
    Settings::instance().remove("eula");
    g_earlyRequest = m_dir.path() + "/Early.tonkbundle";
    g_previousHandler = qInstallMessageHandler(answerAgreementWithARequest);
    Program program({});
    qInstallMessageHandler(g_previousHandler);
    EXPECT_EQ(Settings::value("eula"), "agreed");
    ASSERT_NE(program.app->mainWindow(), nullptr);
    EXPECT_EQ(program.app->mainWindow()->pendingPath(), g_earlyRequest);
}

int main(int argc, char** argv)
{
    return runEachTestInItsOwnProcess(argc, argv);
}
