// The preferences dialog on the whole program: OK rebuilds the application's real devices, and the
// chosen input reaches the engine's recording buffer again, at the new rate and buffer size, whether
// it comes from a separate device or from the output device. TonkApp is the application, so this test
// has its own main.
#include "AudioDevice.h"
#include "AudioDeviceEnumerator.h"
#include "DlgPreferences.h"
#include "HostTestSupport.h"
#include "Instrument.h"
#include "MidiThread.h"
#include "ProductFolders.h"
#include "ProgramFixture.h"
#include "Project.h"
#include "RecordingBuffer.h"
#include "Settings.h"
#include "TonkApp.h"
#include "TonkEngine.h"
#include "TonkUI.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace
{
QString micFile()
{
    return QDir::homePath() + "/alsa/mic.raw";
}

// Up to ten seconds for a condition that the audio threads make true.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class PreferencesAppTest : public ::testing::Test
{
protected:
    // One program for the suite: WebKit on the offscreen platform now and then crashed painting the
    // page of the third QApplication built in one process.
    static void SetUpTestSuite()
    {
        useProductFolders();
        // ALSA reads its configuration once, when the program starts PortAudio. "default" plays and
        // captures; "mic" stands for a separate capture device, which reads a file of the test's home.
        hosttest::useAlsaConfig(
            ("pcm.mic " + hosttest::fileCapture(micFile()) + "\npcm.!default { type null }\n").toUtf8());
        Settings::instance().clear();
        Settings::setValue("eula", "agreed");
        Settings::setValue("feedback", "1");
        Settings::setValue("version", TonkApp::VERSION);
        Settings::setValue("MidiDevice", "None");
        s_program = new Program(QStringList{});
    }
    static void TearDownTestSuite()
    {
        s_program->app->engine()->getProject()->setModified(false);
        delete s_program;
        s_program = nullptr;
    }
    // Each test starts without an input, on an output at 44100 Hz in blocks of 256.
    void SetUp() override
    {
        app = s_program->app.get();
        Settings::setValue("AudioDeviceSampleRate", "44100");
        Settings::setValue("AudioDeviceBufferSize", "256");
        app->setInputDevice(-1);
        app->closeOutputDevice();
        app->openOutputDevice();
        ASSERT_EQ(app->outputDevice()->sampleRate(), 44100);
    }

    // The input entry of the named device's first channel pair.
    static int inputEntry(const char* device)
    {
        const QStringList inputs = AudioDeviceEnumerator::deviceNames(
            AudioDeviceEnumerator::defaultHostApiName(), AudioDeviceEnumerator::INPUTS);
        return inputs.indexOf(QString("%1 - Ch. 1/2").arg(device));
    }

    // Fresh input arrives: the buffer is emptied by the engine, then filled again by a device.
    bool inputReachesTheRecordingBuffer()
    {
        RecordingBuffer* buffer = app->engine()->getInstrument()->recordingBuffer();
        buffer->clear();
        if (!eventually([&] { return !buffer->clearPending(); }))
            return false;
        return eventually([&] { return buffer->bufferedFrames() > 0; });
    }

    // Chooses the rate and size in the dialog that the main window's menu opens, and clicks OK.
    void acceptWith(const char* rate, const char* size)
    {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             auto* d = qobject_cast<DlgPreferences*>(QApplication::activeModalWidget());
                             if (!d)
                                 return;
                             poll.stop();
                             answered = d->comboBoxSampleRate->findText(rate) >= 0 &&
                                        d->comboBoxBufferSize->findText(size) >= 0;
                             d->comboBoxSampleRate->setCurrentIndex(d->comboBoxSampleRate->findText(rate));
                             d->comboBoxBufferSize->setCurrentIndex(d->comboBoxBufferSize->findText(size));
                             d->buttonBox->button(QDialogButtonBox::Ok)->click();
                         });
        poll.start(10);
        app->mainWindow()->actionPreferences->trigger();
        EXPECT_TRUE(answered);
    }

    inline static Program* s_program = nullptr;
    TonkApp* app = nullptr;
    hosttest::LogCapture m_log;
};

TEST_F(PreferencesAppTest, InputFromASeparateDeviceGoesOnAtTheNewRateAndSize)
{
    const int mic = inputEntry("mic");
    ASSERT_GE(mic, 0);
    app->setInputDevice(mic);
    ASSERT_NE(app->recordingDevice(), nullptr);
    ASSERT_TRUE(inputReachesTheRecordingBuffer());

    acceptWith("48000", "512");
    ASSERT_NE(app->outputDevice(), nullptr);
    EXPECT_EQ(app->outputDevice()->sampleRate(), 48000);
    EXPECT_TRUE(app->outputDevice()->isOpen());
    EXPECT_EQ(app->engine()->getAudioDevice(), app->outputDevice());
    AudioDevice* recording = app->recordingDevice();
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->sampleRate(), 48000);
    EXPECT_EQ(recording->framesPerBuffer(), 512);
    EXPECT_TRUE(recording->isOpen());
    EXPECT_TRUE(recording->inputEnabled());
    EXPECT_EQ(app->inputDevice(), mic);
    EXPECT_TRUE(inputReachesTheRecordingBuffer());
    ASSERT_NE(app->midiThread(), nullptr);
    EXPECT_TRUE(app->midiThread()->isRunning());
    EXPECT_EQ(Settings::value("AudioDeviceSampleRate"), QString("48000"));
}

TEST_F(PreferencesAppTest, InputFromTheOutputDeviceGoesOnOnTheNewOutputDevice)
{
    const int line = inputEntry("default");
    ASSERT_GE(line, 0);
    app->setInputDevice(line);
    ASSERT_EQ(app->recordingDevice(), nullptr);
    ASSERT_TRUE(app->outputDevice()->inputEnabled());
    ASSERT_TRUE(inputReachesTheRecordingBuffer());

    acceptWith("48000", "512");
    AudioDevice* output = app->outputDevice();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->sampleRate(), 48000);
    EXPECT_EQ(output->framesPerBuffer(), 512);
    EXPECT_EQ(app->recordingDevice(), nullptr);
    EXPECT_TRUE(output->streamHasInput());
    EXPECT_TRUE(output->inputEnabled());
    EXPECT_TRUE(inputReachesTheRecordingBuffer());
}

// A device that fails after OK is not silent: the user is told which one and what PortAudio said, and
// the program plays on.
TEST_F(PreferencesAppTest, AnInputThatFailsAfterOkIsNamedToTheUser)
{
    const int mic = inputEntry("mic");
    ASSERT_GE(mic, 0);
    app->setInputDevice(mic);
    ASSERT_TRUE(app->recordingDevice()->isOpen());
    // Unplugged, or taken by another program, while the preferences were open.
    ASSERT_TRUE(QFile::remove(micFile()));
    hosttest::LogCapture::clear();

    acceptWith("48000", "512");
    ASSERT_NE(app->recordingDevice(), nullptr);
    EXPECT_FALSE(app->recordingDevice()->isOpen());
    const QString error = hosttest::loggedPortAudioError();
    ASSERT_FALSE(error.isEmpty());
    const QString text = problemText(app);
    EXPECT_TRUE(text.contains("audio input \u201cmic - Ch. 1/2\u201d: " + error)) << text.toStdString();
    EXPECT_TRUE(app->outputDevice()->isOpen());
    EXPECT_EQ(app->outputDevice()->sampleRate(), 48000);
    if (QMessageBox* box = app->deviceProblemMessage())
        box->close();
}

TEST_F(PreferencesAppTest, WithoutAChosenInputOkRecordsNothing)
{
    ASSERT_EQ(app->inputDevice(), -1);
    acceptWith("48000", "512");
    EXPECT_EQ(app->recordingDevice(), nullptr);
    ASSERT_NE(app->outputDevice(), nullptr);
    EXPECT_FALSE(app->outputDevice()->inputEnabled());
    EXPECT_EQ(app->inputDevice(), -1);
}
} // namespace

int main(int argc, char** argv)
{
    return runEachTestInItsOwnProcess(argc, argv);
}
