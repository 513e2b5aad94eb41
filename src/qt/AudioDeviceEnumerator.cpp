/*
 * Lists PortAudio's host APIs, outputs and stereo input pairs as text, and turns stored settings
 * back into device indexes, stream parameters, a sample rate and a buffer size. An input listing
 * also fills two maps from list position to device and first channel, which the lookups at the end
 * read. Lists and maps are shared statics, so a position fits the latest input listing. PortAudio
 * has to be initialised before the queries, which the constructor attempts.
 */
#include "AudioDeviceEnumerator.h"

#include "HostApiProfile.h"
#include "Settings.h"

#include <QDebug>

#include <algorithm>

QStringList AudioDeviceEnumerator::s_hostApis;
QStringList AudioDeviceEnumerator::s_outputs;
QStringList AudioDeviceEnumerator::s_inputs;
QMap<int, int> AudioDeviceEnumerator::s_inputDevices;
QMap<int, int> AudioDeviceEnumerator::s_inputChannels;

namespace
{
constexpr double LATENCY_FRAMES_PER_SECOND = 88200.0;
const int OFFERED_RATES[] = {44100, 48000, 96000};
const int OFFERED_BUFFER_SIZES[] = {128, 256, 512, 1024, 2048};

void logNotFound(int device)
{
    qDebug() << "Audio device" << device << "not found";
}

const PaHostApiInfo* hostApiOf(const PaDeviceInfo* info)
{
    return info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
}

bool isAsio(const PaDeviceInfo* info)
{
    const PaHostApiInfo* api = hostApiOf(info);
    return api != nullptr && api->type == paASIO;
}

PaStreamParameters streamParameters(int device, int channels, double latency)
{
    PaStreamParameters parameters;
    parameters.device = device;
    parameters.channelCount = channels;
    // 32-bit float samples, interleaved, as AudioDevice's callback reads and writes them.
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = latency;
    parameters.hostApiSpecificStreamInfo = nullptr;
    return parameters;
}

// Whether the device plays stereo at that rate.
bool takesRate(int device, int rate)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
        return false;
    const PaStreamParameters output = streamParameters(device, 2, info->defaultLowOutputLatency);
    return Pa_IsFormatSupported(nullptr, &output, rate) == paFormatIsSupported;
}
} // namespace

AudioDeviceEnumerator::AudioDeviceEnumerator()
{
    const PaError err = Pa_Initialize();
    if (err != paNoError)
        qDebug().noquote() << "PortAudio initialization error:" << Pa_GetErrorText(err);
}

AudioDeviceEnumerator::~AudioDeviceEnumerator()
{
    const PaError err = Pa_Terminate();
    if (err != paNoError)
        qDebug().noquote() << "PortAudio error:" << Pa_GetErrorText(err);
}

QString AudioDeviceEnumerator::systemDefaultName()
{
    return tr("System Default");
}

// Reads back the number that deviceNames() puts before the first dot: "7. Speakers (ALSA)" gives
// 7. Text without a leading number gives 0, so callers compare with systemDefaultName() first.
int AudioDeviceEnumerator::deviceIndexOfEntry(const QString& entry)
{
    bool ok = false;
    const int device = entry.section('.', 0, 0).trimmed().toInt(&ok);
    return ok ? device : 0;
}

QString AudioDeviceEnumerator::defaultHostApiName()
{
    const PaHostApiIndex index = HostApiProfile::defaultHostApiIndex();
    qDebug() << "Got default Host API Index of:" << index;
    // A negative index counts as no host API. The empty name returned then means no filter to
    // deviceNames().
    const PaHostApiInfo* info = index >= 0 ? Pa_GetHostApiInfo(index) : nullptr;
    if (info == nullptr)
    {
        qDebug() << "Failed to enumerate the default audio API. Is Portaudio initialized?";
        return QString();
    }
    return QString::fromUtf8(info->name);
}

const QStringList& AudioDeviceEnumerator::hostApiNames()
{
    s_hostApis.clear();
    const PaHostApiIndex count = Pa_GetHostApiCount();
    // A negative count, PortAudio's error value, leaves the list empty.
    for (PaHostApiIndex i = 0; i < count; ++i)
    {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
        if (info != nullptr && HostApiProfile::listsHostApi(info->type))
            s_hostApis << QString::fromUtf8(info->name);
    }
    return s_hostApis;
}

// Returns a reference to a shared list that the next listing of the same kind clears and refills,
// so copy it to keep it. An empty api turns the name filter off.
const QStringList& AudioDeviceEnumerator::deviceNames(const QString& api, int mode)
{
    QStringList& list = mode == OUTPUTS ? s_outputs : s_inputs;
    list.clear();
    if (mode != OUTPUTS)
    {
        s_inputDevices.clear();
        s_inputChannels.clear();
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex device = 0; device < count; ++device)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        const PaHostApiInfo* hostApi = hostApiOf(info);
        if (info == nullptr || hostApi == nullptr)
            continue;
        const QString apiName = QString::fromUtf8(hostApi->name);
        const QString name = QString::fromUtf8(info->name);
        if (!api.isEmpty() && api != apiName)
            continue;
        if (mode == OUTPUTS)
        {
            // deviceIndexOfEntry() depends on the number and dot in front. Both names go into one
            // arg() call, so a percent sequence inside a device name is not replaced.
            if (HostApiProfile::offersOutputsOf(hostApi->type) && info->maxOutputChannels > 0)
                list << QString("%1. %2 (%3)").arg(device).arg(name, apiName);
            continue;
        }
        // An odd channel count gets a last pair whose second channel does not exist; the device
        // callback then takes the single channel for both sides.
        const int pairs = (info->maxInputChannels + 1) / 2;
        if (list.size() + pairs > MAX_INPUT_ENTRIES)
            qDebug().noquote() << QString("Audio input %1 has %2 channel pairs: %3 of them are listed, as "
                                          "there are %4 inputs at most")
                                      .arg(name)
                                      .arg(pairs)
                                      .arg(std::max(0, MAX_INPUT_ENTRIES - static_cast<int>(list.size())))
                                      .arg(MAX_INPUT_ENTRIES);
        // 5 channels give 3 pairs, labelled 1/2, 3/4 and 5/6, with offsets 0, 2 and 4. The limit
        // counts the entries of all devices together, so later devices may be cut short or left
        // out.
        for (int first = 1; first <= info->maxInputChannels && list.size() < MAX_INPUT_ENTRIES; first += 2)
        {
            const int position = list.size();
            list << QString("%1 - Ch. %2/%3").arg(name).arg(first).arg(first + 1);
            s_inputDevices.insert(position, device);
            s_inputChannels.insert(position, first - 1);
        }
    }
    return list;
}

// Matches on the entry's text, which includes the host API's name, and takes the first hit in
// device order.
QString AudioDeviceEnumerator::defaultOutputDeviceName()
{
    const QStringList outputs = deviceNames(QString(), OUTPUTS);
    for (const QString& entry : outputs)
        if (entry.contains("WASAPI") && !entry.contains("HDMI") && !entry.contains("Digital"))
            return entry;
    // No WASAPI here: PortAudio's default output, so that a new user hears sound.
    return systemDefaultName();
}

double AudioDeviceEnumerator::suggestedLatency(int device)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (isAsio(info))
        return 0.0;
    int frames = bufferSize();
    if (frames < 1)
        frames = defaultBufferSize(info != nullptr ? info->hostApi : -1);
    // A setting of 512 frames gives 512 / 88200, about 5.8 ms. An empty or unreadable setting
    // reads as 0 and has been replaced by the host API's default.
    return frames / LATENCY_FRAMES_PER_SECOND;
}

int AudioDeviceEnumerator::defaultBufferSize(int hostApi)
{
    const PaHostApiInfo* info = hostApi >= 0 ? Pa_GetHostApiInfo(hostApi) : nullptr;
    // paInDevelopment serves as the type when the host API is unknown, such as index -1.
    return HostApiProfile::defaultFramesPerBuffer(info != nullptr ? info->type : paInDevelopment);
}

// With opening false, this function itself stores and logs nothing, which suits a mere query. The
// result can still name no device when PortAudio has no default output, so callers check
// Pa_GetDeviceInfo().
int AudioDeviceEnumerator::chosenOutputDevice(bool opening)
{
    QString text = Settings::value("AudioDevice");
    if (text.isEmpty())
    {
        text = defaultOutputDeviceName();
        if (opening)
            Settings::setValue("AudioDevice", text);
    }
    const int device = text == systemDefaultName() ? Pa_GetDefaultOutputDevice() : deviceIndexOfEntry(text);
    if (opening)
        qDebug() << "AudioDevice: Parsed devId" << device;
    // A stored device that is gone gives way to the default output, while the setting keeps its
    // text.
    if (Pa_GetDeviceInfo(device) != nullptr)
        return device;
    if (opening)
        logNotFound(device);
    return Pa_GetDefaultOutputDevice();
}

PaStreamParameters AudioDeviceEnumerator::outputParameters()
{
    const int device = chosenOutputDevice(true);
    if (Pa_GetDeviceInfo(device) == nullptr)
    {
        qDebug() << "Totally failed to find any usable default audio device.";
        // Zero channels and no sample format mark that there is nothing to open.
        PaStreamParameters none = streamParameters(0, 0, 0.0);
        none.sampleFormat = 0;
        return none;
    }
    return streamParameters(device, 2, suggestedLatency(device));
}

PaStreamParameters AudioDeviceEnumerator::inputParameters(int device)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
    {
        logNotFound(device);
        return streamParameters(0, 0, 0.0);
    }
    qDebug().noquote().nospace() << QString::fromUtf8(info->name)
                                 << " Max input channels: " << info->maxInputChannels;
    // Asks for all input channels, because AudioDevice picks its pair from the interleaved frame
    // by base channel. With the 0 channels returned above, it takes no input.
    return streamParameters(device, info->maxInputChannels, suggestedLatency(device));
}

int AudioDeviceEnumerator::sampleRate()
{
    const int stored = Settings::value("AudioDeviceSampleRate").toInt();
    if (stored >= 1)
    {
        const int device = chosenOutputDevice(false);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr)
        {
            logNotFound(device);
            return 0;
        }
        if (takesRate(device, stored))
            return stored;
        // A rate the device does not run at (a damaged file, another device) would size the rate
        // conversion's buffers for it: 1 Hz took hundreds of megabytes. The setting itself is kept, for
        // the device it was chosen for.
        const int rate = info->defaultSampleRate >= 1.0 ? static_cast<int>(info->defaultSampleRate) : 44100;
        // With 1 stored and a device whose default is 48000, the result is 48000 and the setting
        // stays 1.
        qDebug().noquote()
            << QString("Audio device %1 does not run at the stored sample rate of %2 Hz: using %3 Hz")
                   .arg(QString::fromUtf8(info->name))
                   .arg(stored)
                   .arg(rate);
        return rate;
    }
    // Empty, or no usable rate (-1, 0, not a number): the default output's own rate.
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
    {
        logNotFound(device);
        return 0;
    }
    const int rate = static_cast<int>(info->defaultSampleRate);
    // Once stored, a rate of 1 or more sends the next call into the branch above, which tests it
    // against the chosen output, possibly another device.
    Settings::setValue("AudioDeviceSampleRate", QString::number(rate));
    return rate;
}

int AudioDeviceEnumerator::bufferSize()
{
    // Gives 0 for an empty or non-numeric setting; suggestedLatency() then uses the host API's
    // default.
    return Settings::value("AudioDeviceBufferSize").toInt();
}

QList<int> AudioDeviceEnumerator::sampleRates(const QString& entry)
{
    const int device = entry.isEmpty() || entry == systemDefaultName() ? Pa_GetDefaultOutputDevice()
                                                                       : deviceIndexOfEntry(entry);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    // An unknown device still gets one rate to offer, while a known one that refuses the offered
    // rates gives an empty list.
    if (info == nullptr)
        return QList<int>{44100};
    QList<int> rates;
    for (int rate : OFFERED_RATES)
        if (takesRate(device, rate))
            rates << rate;
    return rates;
}

QList<int> AudioDeviceEnumerator::bufferSizes(const QString& entry)
{
    const int device = entry == systemDefaultName() ? Pa_GetDefaultOutputDevice() : deviceIndexOfEntry(entry);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr)
        return QList<int>();
    // ASIO sizes are looked up per device; other host APIs get the fixed list, untested.
    if (isAsio(info))
        return HostApiProfile::asioBufferSizes(device);
    QList<int> sizes;
    for (int size : OFFERED_BUFFER_SIZES)
        sizes << size;
    return sizes;
}

// Uses the stored host API if it is still listed, else the default one. The call refills the
// position maps, so inputDeviceIndex() and inputChannelOffset() answer for the names returned here
// until the next input listing.
std::vector<std::string> AudioDeviceEnumerator::inputDeviceNames()
{
    QString api = Settings::value("AudioDeviceAPI");
    if (api.isEmpty() || !hostApiNames().contains(api))
        api = defaultHostApiName();
    std::vector<std::string> names;
    for (const QString& entry : deviceNames(api, INPUTS))
        names.push_back(entry.toUtf8().toStdString());
    return names;
}

// A position outside the latest input list gives 0, as does any position before the first listing.
int AudioDeviceEnumerator::inputDeviceIndex(int position)
{
    return s_inputDevices.value(position, 0);
}

// Zero-based: an entry labelled "Ch. 3/4" gives 2, the form that AudioDevice::setInputEnabled()
// takes as baseChannel.
int AudioDeviceEnumerator::inputChannelOffset(int position)
{
    return s_inputChannels.value(position, 0);
}
