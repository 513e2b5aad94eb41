/*
 * Runs a PortAudio stream between an audio device and the engine. The GUI thread builds, opens and
 * closes it and switches the input; PortAudio's thread enters through the static callback, which
 * cuts a block into pieces and takes a piece of input before rendering the same piece of output.
 * The threads share atomics for the input switch, base channel and counters, while buffers and
 * converters are allocated before the stream opens.
 */
#include "AudioDevice.h"

#include "Platform.h"
#include "PlaybackEngine.h"
#include "RecordingBuffer.h"
#include "SpeexResampler.h"
#include "TonkTypes.h"

#include <QDebug>

#include <cstring>

namespace
{
constexpr int CONVERTER_QUALITY = 3;

void logPaError(PaError err)
{
    qDebug().noquote() << "PortAudio error:" << Pa_GetErrorText(err);
}

// PortAudio's text, with the host API's own when PortAudio has none of its own (a busy ALSA device).
QString errorText(PaError err)
{
    QString text = QString::fromUtf8(Pa_GetErrorText(err));
    if (err == paUnanticipatedHostError)
    {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0')
            text += QString(" (%1)").arg(QString::fromUtf8(host->errorText));
    }
    return text;
}

// Heap copies let the caller's structures go out of scope after construction. Null stays null and
// means that the device lacks that part.
PaStreamParameters* copyOf(const PaStreamParameters* parameters)
{
    return parameters != nullptr ? new PaStreamParameters(*parameters) : nullptr;
}
} // namespace

AudioDevice::AudioDevice(PlaybackEngine* renderer, RecordingEngine* inputConsumer,
                         const PaStreamParameters* output, const PaStreamParameters* input, int sampleRate,
                         int framesPerBuffer)
    : m_pRenderer(renderer), m_pInputConsumer(inputConsumer), m_pOutputParameters(copyOf(output)),
      m_pInputParameters(copyOf(input)),
      m_pMixingBuffer(tonkAlignedAllocArray<float>(MAX_FRAMES_PER_PIECE * TONK_FRAMESIZE)),
      m_iSampleRate(sampleRate), m_iFramesPerBuffer(framesPerBuffer),
      // The rate is fixed for the device's life.
      m_pResampler(new SpeexResampler(ENGINE_RATE, sampleRate > 0 ? sampleRate : ENGINE_RATE))
{
    std::memset(m_pMixingBuffer, 0, MAX_FRAMES_PER_PIECE * TONK_FRAMESIZE * sizeof(float));
    // Input at another rate is converted to the engine's, or it would play at the wrong pitch and
    // fill the recording ring faster than the engine drains it.
    if (m_pInputParameters != nullptr && sampleRate > 0 && sampleRate != ENGINE_RATE)
    {
        int err = RESAMPLER_ERR_SUCCESS;
        m_pInputConverter = speex_resampler_init(TONK_FRAMESIZE, static_cast<spx_uint32_t>(sampleRate),
                                                 ENGINE_RATE, CONVERTER_QUALITY, &err);
        if (m_pInputConverter != nullptr)
        {
            // One piece at the lowest device rate, with room for the filter's rounding.
            m_iConvertedInputFrames =
                static_cast<unsigned int>(static_cast<uint64_t>(MAX_FRAMES_PER_PIECE) * ENGINE_RATE /
                                          static_cast<uint64_t>(sampleRate)) +
                64;
            // At 48000 Hz a full piece makes 1024 * 44100 / 48000 = 940 frames after truncation,
            // so the buffer holds 1004. Without a converter the pointer stays null.
            m_pConvertedInput = tonkAlignedAllocArray<float>(m_iConvertedInputFrames * TONK_FRAMESIZE);
            std::memset(m_pConvertedInput, 0, m_iConvertedInputFrames * TONK_FRAMESIZE * sizeof(float));
        }
        else
            qDebug() << "AudioDevice: no input rate converter:" << speex_resampler_strerror(err);
    }
}

// The callback uses the buffers, converters and parameters freed here, so PortAudio must have
// stopped calling it by now.
AudioDevice::~AudioDevice()
{
    delete m_pOutputParameters;
    delete m_pInputParameters;
    tonkAlignedFree(m_pMixingBuffer);
    if (m_pConvertedInput != nullptr)
        tonkAlignedFree(m_pConvertedInput);
    if (m_pInputConverter != nullptr)
        speex_resampler_destroy(m_pInputConverter);
    delete m_pResampler;
}

// The consumer is cleared before the flag goes up: when input was off, the callback starts writing
// after it sees the flag, so no frame of the new take is wiped.
void AudioDevice::setInputEnabled(bool enable, int baseChannel)
{
    if (baseChannel >= 0)
        m_iInputBaseChannel.store(baseChannel, std::memory_order_relaxed);
    if (enable && m_pInputParameters != nullptr && m_pInputConsumer != nullptr)
        m_pInputConsumer->clear();
    // Pairs with the acquire load in processAudio(): a callback that sees this value also sees the
    // base channel stored above.
    m_bInputEnabled.store(enable, std::memory_order_release);
    // The stream opens the device's input only while it is wanted.
    const bool reopen = enable ? m_pInputParameters != nullptr && !m_bStreamHasInput : m_bStreamHasInput;
    // An input-only device keeps its stream and lets the flag decide. After a fallback to
    // output-only, enabling again retries the input, as m_bStreamHasInput is still false.
    if (m_pStream != nullptr && m_pOutputParameters != nullptr && reopen)
    {
        // open() returns at once while a stream exists, so close() goes first; open() then reads
        // the flag stored above.
        close();
        open();
    }
}

void AudioDevice::fail(Part part, PaError err)
{
    logPaError(err);
    if (m_report)
        m_report(part, errorText(err));
}

int AudioDevice::openStream(const PaStreamParameters* input)
{
    const unsigned long framesPerBuffer = m_iFramesPerBuffer < 1
                                              ? paFramesPerBufferUnspecified
                                              : static_cast<unsigned long>(m_iFramesPerBuffer);
    return Pa_OpenStream(&m_pStream, input, m_pOutputParameters, m_iSampleRate, framesPerBuffer, paNoFlag,
                         &AudioDevice::paCallback, this);
}

int AudioDevice::open()
{
    if (m_pOutputParameters == nullptr && m_pInputParameters == nullptr)
    {
        qDebug() << "ERROR: NULL input and ouput parameters.";
        return 1;
    }
    if (m_pStream != nullptr)
        return 0;

    // An input-only device has nothing else to open.
    const bool withInput = m_pInputParameters != nullptr && (m_pOutputParameters == nullptr || inputEnabled());
    PaError err = openStream(withInput ? m_pInputParameters : nullptr);
    m_bStreamHasInput = err == paNoError && withInput;
    const Part part = m_pOutputParameters != nullptr ? Part::Output : Part::Input;
    // If the microphone is refused, this reports Part::Input, and open() still returns 0 when the
    // second try opens and starts. If the second try fails too, Part::Output is reported below.
    if (err != paNoError && withInput && m_pOutputParameters != nullptr)
    {
        // A device whose inputs cannot be opened still plays.
        fail(Part::Input, err);
        qDebug() << "AudioDevice: opening the output without input";
        m_pStream = nullptr;
        err = openStream(nullptr);
    }
    if (err != paNoError)
    {
        fail(part, err);
        // A non-null pointer means a live stream to open(), close() and isOpen(), so none may
        // remain after a failure.
        m_pStream = nullptr;
        return 1;
    }

    // Clears the filter's memory of the last stream. It has to happen before the start, as the
    // callback uses the converter from then on.
    if (m_pInputConverter != nullptr)
        speex_resampler_reset_mem(m_pInputConverter);
    err = Pa_StartStream(m_pStream);
    if (err != paNoError)
    {
        // A stream left open would keep the device busy.
        fail(part, err);
        const PaError closeErr = Pa_CloseStream(m_pStream);
        if (closeErr != paNoError)
            logPaError(closeErr);
        m_pStream = nullptr;
        m_bStreamHasInput = false;
        return 1;
    }
    return 0;
}

int AudioDevice::close()
{
    if (m_pStream == nullptr)
        return 0;
    int result = 0;
    // Waits for pending buffers to finish; once it succeeds, the callback no longer runs.
    PaError err = Pa_StopStream(m_pStream);
    if (err != paNoError)
    {
        logPaError(err);
        result = 1;
    }
    // Closed even when the stop failed, so the device is never left busy.
    err = Pa_CloseStream(m_pStream);
    if (err != paNoError)
    {
        logPaError(err);
        result = 1;
    }
    m_pStream = nullptr;
    m_bStreamHasInput = false;
    logCounters();
    return result;
}

// The counters start at zero with the device and are not reset between streams, so totals after a
// reopen include earlier streams.
void AudioDevice::logCounters() const
{
    const uint64_t underflows = outputUnderflows();
    const uint64_t overflows = inputOverflows();
    const uint64_t shortResamples = this->shortResamples();
    if (underflows != 0 || overflows != 0 || shortResamples != 0)
        qDebug() << "AudioDevice:" << underflows << "output underflows," << overflows << "input overflows,"
                 << shortResamples << "short resamples in" << callbackCount() << "callbacks";
}

// Static because PortAudio takes a plain function pointer; userData is the device that
// openStream() passed as its last argument.
int AudioDevice::paCallback(const void* input, void* output, unsigned long frames,
                            const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags statusFlags,
                            void* userData)
{
    AudioDevice* device = static_cast<AudioDevice*>(userData);
    if (statusFlags & paOutputUnderflow)
        device->m_iOutputUnderflows.fetch_add(1, std::memory_order_relaxed);
    if (statusFlags & paInputOverflow)
        device->m_iInputOverflows.fetch_add(1, std::memory_order_relaxed);
    return device->processAudio(frames, static_cast<float*>(output), static_cast<const float*>(input));
}

int AudioDevice::processAudio(unsigned long frames, float* output, const float* input)
{
    m_iCallbacks.fetch_add(1, std::memory_order_relaxed);
    m_iFramesProcessed.fetch_add(frames, std::memory_order_relaxed);

    // Read once per callback: the GUI thread may change them while the stream runs.
    const bool inputEnabled = m_bInputEnabled.load(std::memory_order_acquire);
    const int baseChannel = m_iInputBaseChannel.load(std::memory_order_relaxed);
    const bool takeInput = input != nullptr && m_pInputConsumer != nullptr && m_pInputParameters != nullptr &&
                           inputEnabled && m_pInputParameters->channelCount > 0;
    const int channels = takeInput ? m_pInputParameters->channelCount : 0;
    const bool giveOutput = output != nullptr && frames > 0;
    // Without a renderer this silence is what plays.
    if (giveOutput)
        std::memset(output, 0, static_cast<size_t>(frames) * TONK_FRAMESIZE * sizeof(float));

    unsigned long done = 0;
    // A block of 2500 frames becomes pieces of 1024, 1024 and 452. Input advances by the device's
    // channel count, output by TONK_FRAMESIZE, since their layouts differ.
    while (done < frames)
    {
        const unsigned long left = frames - done;
        const unsigned int piece =
            left < MAX_FRAMES_PER_PIECE ? static_cast<unsigned int>(left) : MAX_FRAMES_PER_PIECE;
        if (takeInput)
            processInput(piece, input + static_cast<size_t>(done) * channels, channels, baseChannel);
        if (giveOutput && m_pRenderer != nullptr)
            processOutput(piece, output + static_cast<size_t>(done) * TONK_FRAMESIZE);
        done += piece;
    }
    return paContinue;
}

void AudioDevice::processInput(unsigned int frames, const float* input, int channels, int baseChannel)
{
    if (channels == 1)
    {
        for (unsigned int i = 0; i < frames; ++i)
            m_pMixingBuffer[2 * i] = m_pMixingBuffer[2 * i + 1] = input[i];
    }
    else
    {
        // The last pair of an odd channel count has no second channel: that side takes the first.
        const int left = baseChannel < channels ? baseChannel : channels - 1;
        // With 4 channels, base 2 takes channels 2 and 3; with 3 channels, base 2 takes channel 2
        // twice; base 9 of 4 falls back to channel 3 on both sides. setInputEnabled() stores no
        // negative base.
        const int right = left + 1 < channels ? left + 1 : left;
        for (unsigned int i = 0; i < frames; ++i)
        {
            const float* frame = input + static_cast<size_t>(i) * channels;
            m_pMixingBuffer[2 * i] = frame[left];
            m_pMixingBuffer[2 * i + 1] = frame[right];
        }
    }

    if (m_iSampleRate == ENGINE_RATE)
    {
        m_pInputConsumer->write(m_pMixingBuffer, static_cast<int64_t>(frames));
        return;
    }
    // Without a converter the input is dropped rather than written at the wrong rate.
    if (m_pInputConverter == nullptr)
        return;
    spx_uint32_t consumed = 0;
    // The converter overwrites both lengths: inLen goes in as frames offered and returns as frames
    // taken, outLen goes in as room and returns as frames made. What it did not take is offered
    // again.
    while (consumed < frames)
    {
        spx_uint32_t inLen = frames - consumed;
        spx_uint32_t outLen = m_iConvertedInputFrames;
        speex_resampler_process_interleaved_float(
            m_pInputConverter, m_pMixingBuffer + static_cast<size_t>(consumed) * TONK_FRAMESIZE, &inLen,
            m_pConvertedInput, &outLen);
        if (outLen > 0)
            m_pInputConsumer->write(m_pConvertedInput, static_cast<int64_t>(outLen));
        // Without this, a converter that makes no progress would hold the audio thread forever.
        if (inLen == 0 && outLen == 0)
            break;
        consumed += inLen;
    }
}

// At the engine's rate the renderer writes straight into the output. At another rate the resampler
// gets the renderer as its source, and a result below the frames asked for is counted.
void AudioDevice::processOutput(unsigned int frames, float* output)
{
    if (m_iSampleRate == ENGINE_RATE)
    {
        m_pRenderer->process(output, frames);
        return;
    }
    if (m_pResampler->process(output, frames, m_pRenderer) < frames)
        m_iShortResamples.fetch_add(1, std::memory_order_relaxed);
}
