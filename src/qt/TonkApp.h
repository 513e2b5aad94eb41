// The application: builds the host's long-lived objects in order (device enumerator, engine, main
// window, output device, MIDI thread), tells the engine about the audio inputs and records from the one
// chosen, routes the system's file-open requests to the window and takes everything down in order.
#pragma once

#include "AudioDevice.h"
#include "DeviceHost.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class AudioDeviceEnumerator;
class MidiThread;
class TonkEngine;
class TonkEngineFacade;
class TonkUI;

class TonkApp : public QApplication, public DeviceHost
{
public:
    static constexpr const char* VERSION = "1.1.8";
    static constexpr const char* ORGANISATION_DOMAIN = "brindle.example";

    // The first argument, if any, is the project to open once the page is ready.
    TonkApp(int& argc, char** argv);
    ~TonkApp() override;

    // A file-open request of the system goes to the main window, which opens it when the page is ready.
    bool event(QEvent* event) override;

    void openOutputDevice() override;
    void closeOutputDevice() override;
    // index >= 0 records from that input entry; -1 reopens a kept recording device.
    void openRecordingDevice(int index) override;
    // keep: close a separate recording device but keep it for openRecordingDevice(-1).
    void closeRecordingDevice(bool keep) override;
    void createMidiThread() override;
    void deleteMidiThread() override;
    void applyKeyboardLayout() override;

    std::vector<std::string> getInputDeviceNames() override;
    // An index outside the input list is ignored; -1 records nothing.
    void setInputDevice(int index) override;

    TonkEngineFacade* facade() const { return m_pFacade; }
    TonkEngine* engine() const;
    TonkUI* mainWindow() const { return m_pMainWindow; }
    AudioDevice* outputDevice() const { return m_pOutputDevice; }
    AudioDevice* recordingDevice() const { return m_pRecordingDevice; }
    AudioDeviceEnumerator* enumerator() const { return m_pEnumerator; }
    MidiThread* midiThread() const { return m_pMidiThread; }
    bool isFirstRun() const { return m_bFirstRun; }
    QString startPath() const { return m_startPath; }
    // The message that tells the user of devices that failed to open, while it shows; else null.
    QMessageBox* deviceProblemMessage() const { return m_pDeviceMessage; }

private:
    AudioDevice* buildInputDevice(int device);
    void openRecordingStream();
    // Every failure of a device to open or start reaches the user, whoever opened it.
    void watch(AudioDevice* device);
    void reportDeviceProblem(const AudioDevice* device, AudioDevice::Part part, const QString& error);

    TonkEngineFacade* m_pFacade = nullptr;
    TonkUI* m_pMainWindow = nullptr;
    AudioDevice* m_pOutputDevice = nullptr;
    AudioDevice* m_pRecordingDevice = nullptr;
    AudioDeviceEnumerator* m_pEnumerator = nullptr;
    MidiThread* m_pMidiThread = nullptr;
    bool m_bFirstRun = false;
    QString m_startPath;
    // A file-open request that came before the main window existed.
    QString m_earlyFileOpen;
    // The input entry recorded from, as the user chose it.
    QString m_inputName;
    QStringList m_deviceProblems;
    QPointer<QMessageBox> m_pDeviceMessage;
};
