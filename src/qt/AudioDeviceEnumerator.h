// PortAudio's host APIs, devices, rates and buffer sizes, and the stream parameters the settings select.
// The instance initialises PortAudio for its lifetime; every other operation needs no instance, runs on
// the GUI thread and requires PortAudio to be initialised.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <portaudio.h>

#include <string>
#include <vector>

class AudioDeviceEnumerator : public QObject
{
    Q_OBJECT

public:
    enum Mode
    {
        INPUTS = 0,
        OUTPUTS = 1
    };

    // The input entries are instruments 500 to 599: a list of more could not all be chosen.
    static constexpr int MAX_INPUT_ENTRIES = 100;

    // Pa_Initialize; a failure is logged and the enumerator exists all the same.
    AudioDeviceEnumerator();
    // Pa_Terminate. Every AudioDevice must be closed first.
    ~AudioDeviceEnumerator() override;

    // The default host API's name, or empty.
    static QString defaultHostApiName();
    // Every host API in PortAudio's order. The list is shared: the next call rebuilds it.
    static const QStringList& hostApiNames();
    // OUTPUTS: "%1. %2 (%3)" (device index, name, host API) per device with outputs.
    // INPUTS: "%1 - Ch. %2/%3" (name, channel pair) per input channel pair, MAX_INPUT_ENTRIES at most
    // (the pairs left out are logged); also rebuilds the maps read by inputDeviceIndex and
    // inputChannelOffset. An empty api takes every host API.
    // Shared lists: the next call of the same mode rebuilds them.
    static const QStringList& deviceNames(const QString& api, int mode);
    // The output entry used while the setting AudioDevice is empty: "System Default" here.
    static QString defaultOutputDeviceName();
    // Stereo float output of the device the setting AudioDevice names (stores the default while empty).
    static PaStreamParameters outputParameters();
    // Every input channel of a device as float; 0 channels when the device does not exist.
    static PaStreamParameters inputParameters(int device);
    // The setting AudioDeviceSampleRate; while empty or below 1, the default output's default rate,
    // stored back. A rate the chosen output does not take gives that output's default rate (logged; the
    // setting is kept). 0 when there is no output.
    static int sampleRate();
    // The setting AudioDeviceBufferSize (0, meaning unspecified, when empty or not a number).
    static int bufferSize();
    static int defaultBufferSize(int hostApi);
    // Rates offered for an output entry: those of 44100, 48000 and 96000 the device supports.
    static QList<int> sampleRates(const QString& entry);
    // Buffer sizes offered for an output entry: 128 to 2048.
    static QList<int> bufferSizes(const QString& entry);
    // The input entries of the configured host API, UTF-8, for the engine. Rebuilds the input maps.
    static std::vector<std::string> inputDeviceNames();
    // The PortAudio device and the 0-based first channel of an input entry; 0 for an unknown position.
    static int inputDeviceIndex(int position);
    static int inputChannelOffset(int position);

    // The device index an entry names: the number before the first "." (0 when there is none).
    static int deviceIndexOfEntry(const QString& entry);
    // "System Default", translated.
    static QString systemDefaultName();
    // Seconds of latency for a device's stream parameters.
    static double suggestedLatency(int device);

private:
    // The output the setting AudioDevice names (the default entry while it is empty), else PortAudio's
    // default output when that one is not there. An opening stores the default entry back and logs
    // what it parsed and what it did not find.
    static int chosenOutputDevice(bool opening);

    static QStringList s_hostApis;
    static QStringList s_outputs;
    static QStringList s_inputs;
    static QMap<int, int> s_inputDevices;
    static QMap<int, int> s_inputChannels;
};
