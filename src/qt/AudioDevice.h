// One PortAudio callback stream: hands the input frames to a RecordingEngine (converted to 44100 Hz)
// and fills the output with what a PlaybackEngine renders (converted to the device rate).
#pragma once

#include "NativeInterfaces.h"

#include <portaudio.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include <QString>

class PlaybackEngine;
class RecordingEngine;
class SpeexResampler;

class AudioDevice final : public NativeAudioInterface
{
public:
    // Frames per piece: every callback block is served in pieces of at most this many frames, so any
    // block size the host API hands over stays within the engine's and the resampler's buffers.
    static constexpr unsigned int MAX_FRAMES_PER_PIECE = 1024;
    static constexpr int ENGINE_RATE = 44100;

    // renderer: null for an input-only device. inputConsumer: may be null. output/input: copied; null
    // for an input-only device or an output-only stream. framesPerBuffer below 1 leaves the block size
    // to the host API. Everything the callback needs is allocated here. GUI thread.
    AudioDevice(PlaybackEngine* renderer, RecordingEngine* inputConsumer, const PaStreamParameters* output,
                const PaStreamParameters* input, int sampleRate, int framesPerBuffer);
    // Does not close: the owner closes the device first.
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Which part of the device a failure is about.
    enum class Part
    {
        Output,
        Input
    };
    // Told of every failure to open or start, with PortAudio's error text, on the GUI thread.
    using FailureReport = std::function<void(Part part, const QString& error)>;
    void setFailureReport(FailureReport report) { m_report = std::move(report); }

    // Opens and starts the stream; 0 on success, 1 on failure (logged and reported). A device with
    // output opens its input only while input is enabled, so a microphone is in use only while it is
    // recorded. A full-duplex stream that cannot be opened is opened output-only; a stream that opened
    // but did not start is closed at once.
    int open() override;
    // Stops and closes the stream; 0 on success or without a stream, 1 when PortAudio reported an error.
    // The stream is closed and forgotten in every case.
    int close() override;

    // A baseChannel of 0 or more becomes the first input channel taken (negative keeps it). Enabling
    // clears the consumer first, so recording starts fresh. Takes effect at the next callback; a running
    // device with output is reopened with or without its input. GUI thread.
    void setInputEnabled(bool enable, int baseChannel);

    // The stream callback's work; public so that blocks can be fed without a stream.
    int processAudio(unsigned long frames, float* output, const float* input);
    static int paCallback(const void* input, void* output, unsigned long frames,
                          const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                          void* userData);

    bool isOpen() const { return m_pStream != nullptr; }
    // Whether the open stream carries input (false after a full-duplex open fell back to output-only).
    bool streamHasInput() const { return m_bStreamHasInput; }
    PaStream* stream() const { return m_pStream; }
    bool inputEnabled() const { return m_bInputEnabled.load(std::memory_order_relaxed); }
    int inputBaseChannel() const { return m_iInputBaseChannel.load(std::memory_order_relaxed); }
    int sampleRate() const { return m_iSampleRate; }
    int framesPerBuffer() const { return m_iFramesPerBuffer; }
    // Null when the device has no such part.
    const PaStreamParameters* outputParameters() const { return m_pOutputParameters; }
    const PaStreamParameters* inputParameters() const { return m_pInputParameters; }
    // Counted by the callback, logged on close.
    uint64_t framesProcessed() const { return m_iFramesProcessed.load(std::memory_order_relaxed); }
    uint64_t callbackCount() const { return m_iCallbacks.load(std::memory_order_relaxed); }
    uint64_t outputUnderflows() const { return m_iOutputUnderflows.load(std::memory_order_relaxed); }
    uint64_t inputOverflows() const { return m_iInputOverflows.load(std::memory_order_relaxed); }
    uint64_t shortResamples() const { return m_iShortResamples.load(std::memory_order_relaxed); }

private:
    void processInput(unsigned int frames, const float* input, int channels, int baseChannel);
    void processOutput(unsigned int frames, float* output);
    int openStream(const PaStreamParameters* input);
    void fail(Part part, PaError err);
    void logCounters() const;

    PlaybackEngine* m_pRenderer;
    RecordingEngine* m_pInputConsumer;
    PaStream* m_pStream = nullptr;
    PaStreamParameters* m_pOutputParameters = nullptr;
    PaStreamParameters* m_pInputParameters = nullptr;
    // One piece of input as stereo frames at the device rate.
    float* m_pMixingBuffer;
    // That piece at 44100 Hz; null when the device runs at 44100.
    float* m_pConvertedInput = nullptr;
    unsigned int m_iConvertedInputFrames = 0;
    SpeexResamplerState* m_pInputConverter = nullptr;
    int m_iSampleRate;
    std::atomic<bool> m_bInputEnabled{false};
    std::atomic<int> m_iInputBaseChannel{0};
    int m_iFramesPerBuffer;
    SpeexResampler* m_pResampler;
    bool m_bStreamHasInput = false;
    FailureReport m_report;

    std::atomic<uint64_t> m_iFramesProcessed{0};
    std::atomic<uint64_t> m_iCallbacks{0};
    std::atomic<uint64_t> m_iOutputUnderflows{0};
    std::atomic<uint64_t> m_iInputOverflows{0};
    std::atomic<uint64_t> m_iShortResamples{0};
};
