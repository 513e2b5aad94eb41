// The preferences: audio host API, output device, sample rate and buffer size, MIDI input and computer
// keyboard layout. Nothing takes effect before OK, which stores the choices and rebuilds the devices;
// only a MIDI rescan acts at once.
#pragma once

#include "ui_DlgPreferences.h"

#include <QDialog>

class DeviceHost;

class DlgPreferences : public QDialog, public Ui_DlgPreferences
{
    Q_OBJECT
public:
    DlgPreferences(QWidget* parent, DeviceHost* app);
    ~DlgPreferences() override;

public slots:
    void rescanMidiDevices();
    void accept() override;
    void reject() override;
    void updateAudioDeviceProperties(int);
    void updateAudioAPIProperties(int);

private:
    void populateMidiDevices();
    void populateAudioAPIs();
    void populateAudioDevices();
    void populateSampleRates();
    void populateBufferSizes();
    void populateKeyboardLayouts();

    DeviceHost* m_pApp;
};
