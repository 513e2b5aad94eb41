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
#include <QMessageBox>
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
    // Both devices are closed by now, which has to happen first because PortAudio ends with the
    // enumerator.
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
    // The device, MIDI and keyboard methods below need a non-null result, so the constructor
    // builds the facade before calling them.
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

namespace
{
// "name (host API)" of the device a stream part uses.
QString deviceLabel(const PaStreamParameters* parameters)
{
    const PaDeviceInfo* info = parameters != nullptr ? Pa_GetDeviceInfo(parameters->device) : nullptr;
    if (info == nullptr)
        return QString("device %1").arg(parameters != nullptr ? parameters->device : -1);
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    const QString name = QString::fromUtf8(info->name);
    return api != nullptr ? QString("%1 (%2)").arg(name, QString::fromUtf8(api->name)) : name;
}
} // namespace

void TonkApp::watch(AudioDevice* device)
{
    device->setFailureReport([this, device](AudioDevice::Part part, const QString& error)
                             { reportDeviceProblem(device, part, error); });
}

void TonkApp::reportDeviceProblem(const AudioDevice* device, AudioDevice::Part part, const QString& error)
{
    const QString text =
        part == AudioDevice::Part::Output
            ? QString("Moodloom cannot play through the audio output \u201c%1\u201d: %2.")
                  .arg(deviceLabel(device->outputParameters()), error)
            : QString("Moodloom cannot record from the audio input \u201c%1\u201d: %2.")
                  .arg(m_inputName.isEmpty() ? deviceLabel(device->inputParameters()) : m_inputName, error);
    qDebug().noquote() << text;
    if (!m_pMainWindow)
        return;
    // One message at a time, holding every problem since it was shown: a rebuild may fail twice.
    m_deviceProblems << text;
    if (!m_pDeviceMessage)
    {
        m_pDeviceMessage = new QMessageBox(QMessageBox::Warning, "Audio Device", QString(), QMessageBox::Ok,
                                           m_pMainWindow);
        m_pDeviceMessage->setObjectName("audioDeviceProblem");
        m_pDeviceMessage->setAttribute(Qt::WA_DeleteOnClose);
        m_pDeviceMessage->setInformativeText(
            "Moodloom keeps running. Choose another device, sample rate or buffer size in Preferences, "
            "or close the program that holds the device.");
        QObject::connect(m_pDeviceMessage, &QDialog::finished, [this] { m_deviceProblems.clear(); });
    }
    m_pDeviceMessage->setText(m_deviceProblems.join("\n\n"));
    // Window-modal and without a loop of its own: the program goes on behind it.
    m_pDeviceMessage->open();
}

void TonkApp::openOutputDevice()
{
    PaStreamParameters output = AudioDeviceEnumerator::outputParameters();
    PaStreamParameters input = AudioDeviceEnumerator::inputParameters(output.device);
    RecordingEngine* consumer = engine()->getInstrument()->recordingBuffer();
    // The device's input is kept for an input of this device; the stream opens it only once chosen.
    m_pOutputDevice =
        new AudioDevice(engine(), consumer, &output, input.channelCount > 0 ? &input : nullptr,
                        AudioDeviceEnumerator::sampleRate(), AudioDeviceEnumerator::bufferSize());
    watch(m_pOutputDevice);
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
    AudioDevice* recording = new AudioDevice(nullptr, consumer, nullptr, &input, rate, frames);
    watch(recording);
    return recording;
}

void TonkApp::openRecordingStream()
{
    // PortAudio's ALSA host API keeps the error of its last call in one variable for every thread: an
    // input that fails to open while the output's callback runs can be taken for opened, and PortAudio
    // then aborts. The output pauses for that moment.
    const bool pause = m_pOutputDevice != nullptr && m_pOutputDevice->isOpen();
    if (pause)
        m_pOutputDevice->close();
    m_pRecordingDevice->open();
    if (pause)
        m_pOutputDevice->open();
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
            openRecordingStream();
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
    openRecordingStream();
}

void TonkApp::closeRecordingDevice(bool keep)
{
    // A separate recording device takes precedence. Without one, the input can only be that of the
    // output stream, which stays open and just has its input switched off.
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
    const std::vector<std::string> names = getInputDeviceNames();
    if (index < -1 || index >= static_cast<int>(names.size()))
    {
        qDebug() << "Ignoring input" << index << ": there is no such input.";
        return;
    }
    m_iInputDevice = index;
    m_inputName = index >= 0 ? QString::fromStdString(names[static_cast<size_t>(index)]) : QString();
    closeRecordingDevice(false);
    if (index >= 0)
        openRecordingDevice(index);
}
