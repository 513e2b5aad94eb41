#include "TonkApp.h"

#include "AudioDevice.h"
#include "AudioDeviceEnumerator.h"
#include "BridgeRelay.h"
#include "DawSearchPath.h"
#include "Instrument.h"
#include "Keyboard.h"
#include "MidiThread.h"
#include "NativeRegistry.h"
#include "RecordingBuffer.h"
#include "Settings.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkUI.h"

#include <QDebug>
#include <QFileOpenEvent>
#include <QStandardPaths>

TonkApp::TonkApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // Nothing is recorded until an input is chosen, so a render never opens an input nobody picked.
    m_iInputDevice = -1;
    setApplicationName("Moodloom");
    setApplicationVersion(VERSION);
    setOrganizationName("Brindle");
    setOrganizationDomain(ORGANISATION_DOMAIN);
    // The installed moodloom.desktop: the desktop shows its name and icon for the window.
    setDesktopFileName("moodloom");

    if (Settings::value("version") != VERSION)
    {
        qDebug() << "First run Qt4";
        m_bFirstRun = true;
        Settings::setValue("version", VERSION);
    }
    if (argc > 1)
        m_startPath = QString::fromLocal8Bit(argv[1]);

    // Building the engine scans the instruments, which asks for the audio inputs.
    m_pEnumerator = new AudioDeviceEnumerator();
    m_pFacade = new TonkEngineFacade(this);
    m_pMainWindow = new TonkUI(m_pFacade, this, m_bFirstRun, m_startPath);
    if (!m_earlyFileOpen.isEmpty())
        m_pMainWindow->openTonkWhenReady(m_earlyFileOpen);
    openOutputDevice();
    // After the window: the MIDI input takes the engine's page bridge when it is built.
    createMidiThread();
    applyKeyboardLayout();
    registerDawSearchPath(*NativeRegistry::system(),
                          QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

TonkApp::~TonkApp()
{
    Settings::save();
    qDebug() << "Settings saved";
    deleteMidiThread();
    qDebug() << "MIDI input stopped";
    closeOutputDevice();
    if (m_pRecordingDevice)
    {
        m_pRecordingDevice->close();
        delete m_pRecordingDevice;
        m_pRecordingDevice = nullptr;
    }
    qDebug() << "Audio devices closed";
    delete m_pEnumerator;
    m_pEnumerator = nullptr;
    qDebug() << "PortAudio terminated";
    // Loader threads may still finish and post: from now on their messages go nowhere.
    pageRelay().detach();
    qDebug() << "Page bridge cleared";
    delete m_pMainWindow;
    m_pMainWindow = nullptr;
    qDebug() << "Main window deleted";
    // The engine and its JSON API stay alive until the process ends.
    delete m_pFacade;
    m_pFacade = nullptr;
}

TonkEngine* TonkApp::engine() const
{
    return m_pFacade ? m_pFacade->m_pEngine : nullptr;
}

bool TonkApp::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen)
    {
        const QString path = static_cast<QFileOpenEvent*>(event)->file();
        // The window may still be under construction (the agreement dialog runs an event loop).
        if (m_pMainWindow)
            m_pMainWindow->openTonkWhenReady(path);
        else
            m_earlyFileOpen = path;
        return true;
    }
    return QApplication::event(event);
}

void TonkApp::openOutputDevice()
{
    PaStreamParameters output = AudioDeviceEnumerator::outputParameters();
    PaStreamParameters input = AudioDeviceEnumerator::inputParameters(output.device);
    RecordingEngine* consumer = engine()->getInstrument()->recordingBuffer();
    m_pOutputDevice =
        new AudioDevice(engine(), consumer, &output, input.channelCount > 0 ? &input : nullptr,
                        AudioDeviceEnumerator::sampleRate(), AudioDeviceEnumerator::bufferSize());
    m_pOutputDevice->open();
    engine()->setAudioDevice(m_pOutputDevice);
}

void TonkApp::closeOutputDevice()
{
    if (!m_pOutputDevice)
        return;
    m_pOutputDevice->close();
    // Cleared before the device goes, never after.
    engine()->setAudioDevice(nullptr);
    delete m_pOutputDevice;
    m_pOutputDevice = nullptr;
}

AudioDevice* TonkApp::buildInputDevice(int device)
{
    PaStreamParameters input = AudioDeviceEnumerator::inputParameters(device);
    RecordingEngine* consumer = engine()->getInstrument()->recordingBuffer();
    const int rate = m_pOutputDevice ? m_pOutputDevice->sampleRate() : AudioDeviceEnumerator::sampleRate();
    const int frames =
        m_pOutputDevice ? m_pOutputDevice->framesPerBuffer() : AudioDeviceEnumerator::bufferSize();
    return new AudioDevice(nullptr, consumer, nullptr, &input, rate, frames);
}

void TonkApp::openRecordingDevice(int index)
{
    engine()->refreshInputDevices();
    if (index < 0)
    {
        if (m_pRecordingDevice)
        {
            qDebug() << "Reopening recording device.";
            m_pRecordingDevice->setInputEnabled(true, -1);
            m_pRecordingDevice->open();
        }
        return;
    }
    const int device = AudioDeviceEnumerator::inputDeviceIndex(index);
    const int firstChannel = AudioDeviceEnumerator::inputChannelOffset(index);
    qDebug() << "Opening recording device with PA id:" << device;
    if (device == AudioDeviceEnumerator::outputParameters().device)
    {
        if (m_pOutputDevice)
            m_pOutputDevice->setInputEnabled(true, firstChannel);
        return;
    }
    m_pRecordingDevice = buildInputDevice(device);
    m_pRecordingDevice->setInputEnabled(true, firstChannel);
    m_pRecordingDevice->open();
}

void TonkApp::closeRecordingDevice(bool keep)
{
    if (m_pRecordingDevice)
    {
        m_pRecordingDevice->close();
        if (!keep)
        {
            delete m_pRecordingDevice;
            m_pRecordingDevice = nullptr;
        }
    }
    else if (m_pOutputDevice)
        m_pOutputDevice->setInputEnabled(false, -1);
}

void TonkApp::createMidiThread()
{
    m_pMidiThread = new MidiThread(engine());
}

void TonkApp::deleteMidiThread()
{
    delete m_pMidiThread;
    m_pMidiThread = nullptr;
}

void TonkApp::applyKeyboardLayout()
{
    engine()->getKeyboard()->setLayout(Settings::value("KeyboardLayout").toUtf8().toStdString());
}

std::vector<std::string> TonkApp::getInputDeviceNames()
{
    return AudioDeviceEnumerator::inputDeviceNames();
}

void TonkApp::setInputDevice(int index)
{
    if (index < -1 || index >= static_cast<int>(getInputDeviceNames().size()))
    {
        qDebug() << "Ignoring input" << index << ": there is no such input.";
        return;
    }
    m_iInputDevice = index;
    closeRecordingDevice(false);
    if (index >= 0)
        openRecordingDevice(index);
}
