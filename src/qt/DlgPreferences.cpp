#include "DlgPreferences.h"

#include "AudioDeviceEnumerator.h"
#include "DeviceHost.h"
#include "Keyboard.h"
#include "KeyboardLayout.h"
#include "MidiInputHandler.h"
#include "Settings.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
QStringList decimals(const QList<int>& numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QString::number(n);
    return texts;
}

// Fills a box and selects the entry equal to the setting; fallback when there is none (-1: no selection).
// Quietly: the lists that follow a box are refilled once, by its caller, not at every step of the fill.
void fill(QComboBox* box, const QStringList& entries, const QString& setting, int fallback)
{
    const QSignalBlocker quiet(box);
    box->clear();
    box->addItems(entries);
    const int index = box->findText(Settings::value(setting));
    box->setCurrentIndex(index >= 0 ? index : fallback);
}
} // namespace

DlgPreferences::DlgPreferences(QWidget* parent, DeviceHost* app) : QDialog(parent, Qt::Sheet), m_pApp(app)
{
    setupUi(this);
    populateMidiDevices();
    populateAudioAPIs();
    populateAudioDevices();
    populateSampleRates();
    populateBufferSizes();
    populateKeyboardLayouts();
    // Only now, so the first filling runs none of them.
    connect(pushButtonRescanMidi, &QPushButton::clicked, this, &DlgPreferences::rescanMidiDevices);
    connect(comboBoxAudioDevice, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgPreferences::updateAudioDeviceProperties);
    connect(comboBoxAudioApi, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DlgPreferences::updateAudioAPIProperties);
}

DlgPreferences::~DlgPreferences() = default;

void DlgPreferences::populateMidiDevices()
{
    QStringList entries = midiInputDeviceNames();
    // The MIDI input compares "None" untranslated.
    entries << "None";
    fill(comboBoxMidiDevice, entries, "MidiDevice", 0);
}

void DlgPreferences::populateAudioAPIs()
{
    const QSignalBlocker quiet(comboBoxAudioApi);
    comboBoxAudioApi->clear();
    comboBoxAudioApi->addItems(AudioDeviceEnumerator::hostApiNames());
    int index = comboBoxAudioApi->findText(Settings::value("AudioDeviceAPI"));
    if (index < 0)
        index = comboBoxAudioApi->findText(AudioDeviceEnumerator::defaultHostApiName());
    comboBoxAudioApi->setCurrentIndex(index);
}

void DlgPreferences::populateAudioDevices()
{
    const QString api = comboBoxAudioApi->currentText();
    QStringList entries;
    // PortAudio's default output leads its host API's list: a new user plays on it, and OK must keep it.
    if (api.isEmpty() || api == AudioDeviceEnumerator::defaultHostApiName())
        entries << AudioDeviceEnumerator::systemDefaultName();
    entries << AudioDeviceEnumerator::deviceNames(api, AudioDeviceEnumerator::OUTPUTS);
    fill(comboBoxAudioDevice, entries, "AudioDevice", 0);
}

void DlgPreferences::populateSampleRates()
{
    fill(comboBoxSampleRate, decimals(AudioDeviceEnumerator::sampleRates(comboBoxAudioDevice->currentText())),
         "AudioDeviceSampleRate", 0);
}

void DlgPreferences::populateBufferSizes()
{
    const QStringList sizes =
        decimals(AudioDeviceEnumerator::bufferSizes(comboBoxAudioDevice->currentText()));
    // 1024 in the standard list 128, 256, 512, 1024, 2048.
    fill(comboBoxBufferSize, sizes, "AudioDeviceBufferSize", sizes.size() >= 4 ? 3 : 0);
    comboBoxBufferSize->setEnabled(!sizes.isEmpty());
}

void DlgPreferences::populateKeyboardLayouts()
{
    QStringList names;
    for (KeyboardLayout* layout : Keyboard::availableLayouts())
        names << QString::fromStdString(layout->name());
    fill(comboBoxKeyboardLayout, names, "KeyboardLayout", 0);
}

void DlgPreferences::updateAudioAPIProperties(int)
{
    populateAudioDevices();
    updateAudioDeviceProperties(comboBoxAudioDevice->currentIndex());
}

void DlgPreferences::updateAudioDeviceProperties(int)
{
    populateSampleRates();
    populateBufferSizes();
}

void DlgPreferences::rescanMidiDevices()
{
    // A new MIDI thread restarts PortMidi, which then sees newly connected devices.
    m_pApp->deleteMidiThread();
    m_pApp->createMidiThread();
    populateMidiDevices();
}

void DlgPreferences::accept()
{
    // The input is found again by its name: another host API lists other inputs, in another order.
    const int input = m_pApp->inputDevice();
    std::string inputName;
    if (input >= 0)
    {
        const std::vector<std::string> names = m_pApp->getInputDeviceNames();
        if (input < static_cast<int>(names.size()))
            inputName = names[static_cast<size_t>(input)];
    }

    Settings::setValue("AudioDevice", comboBoxAudioDevice->currentText());
    // "None" alone says only that no device is plugged in now: the one chosen before stays chosen.
    if (comboBoxMidiDevice->currentText() != "None" || comboBoxMidiDevice->count() > 1)
        Settings::setValue("MidiDevice", comboBoxMidiDevice->currentText());
    Settings::setValue("AudioDeviceSampleRate", comboBoxSampleRate->currentText());
    Settings::setValue("AudioDeviceAPI", comboBoxAudioApi->currentText());
    Settings::setValue("AudioDeviceBufferSize", comboBoxBufferSize->currentText());
    Settings::setValue("KeyboardLayout", comboBoxKeyboardLayout->currentText());

    m_pApp->closeRecordingDevice(true);
    m_pApp->closeOutputDevice();
    m_pApp->openOutputDevice();
    // The input is chosen again on the new devices: input on the output device is enabled on the new
    // one, and a separate recording device is built anew at the new rate and buffer size. Nothing of the
    // old input stays, even when the new host API has no such entry.
    m_pApp->setInputDevice(-1);
    if (!inputName.empty())
    {
        const std::vector<std::string> names = m_pApp->getInputDeviceNames();
        const auto found = std::find(names.begin(), names.end(), inputName);
        if (found != names.end())
            m_pApp->setInputDevice(static_cast<int>(found - names.begin()));
        else
            qDebug().noquote() << "The audio input" << QString::fromStdString(inputName)
                               << "is not offered by the new host API: nothing is recorded";
    }
    // Choosing an input refreshes the engine's list of inputs, which follows the host API; without one,
    // this does (there is no recording device left to reopen).
    if (m_pApp->inputDevice() < 0)
        m_pApp->openRecordingDevice(-1);
    m_pApp->deleteMidiThread();
    m_pApp->createMidiThread();
    m_pApp->applyKeyboardLayout();
    QDialog::accept();
}

void DlgPreferences::reject()
{
    QDialog::reject();
}
