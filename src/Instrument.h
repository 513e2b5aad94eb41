// The playable sound source: one instrument folder of the library (sampled, synthesizer or SoundFont),
// or a live audio input.
#pragma once

#include "PlaybackEngine.h"

#include <fluidsynth/types.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MarbleSynthEngine;
class MidiMessage;
class NativeJsBridge;
class RecordingBuffer;
class Sampler;

namespace Brindle
{
class TonkInstrument;
}

// Final: deleted through its own type, it needs no virtual destructor.
class Instrument final : public PlaybackEngine
{
public:
    enum InstrumentType
    {
        Sampled = 0,
        Synth = 1,
        InputDevice = 2,
        SoundFont = 3
    };
    enum ControlType
    {
        Keyboard = 0,
        DrumPads = 1,
        Custom = 2
    };
    // Frames per channel of the scratch arrays; longer blocks are rendered in pieces.
    static constexpr unsigned SCRATCH_FRAMES = 16384;
    // The page gets the input level at most this often.
    static constexpr int64_t LEVEL_INTERVAL_USEC = 50000;
    // Largest descriptor gain taken as it is (+20 dB).
    static constexpr float MAX_GAIN = 10.0f;

    // An entry of the instrument library only describes an instrument and never plays: it has no
    // input ring (liveInput false), and recordingBuffer() is null.
    explicit Instrument(bool liveInput = true);
    // Waits for a SoundFont or sample-pack load still running.
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    void setJsBridge(NativeJsBridge* bridge);

    // GUI thread. Reads the folder's descriptor and starts its player. False when the descriptor cannot
    // be read or names a type that cannot be loaded (the current instrument then stays as it was).
    bool loadFromDirectory(const std::string& folder);
    // Reads folder/instrument.quill into message and copies its fields into this instrument.
    bool readDescriptor(const std::string& folder, Brindle::TonkInstrument& message);
    // Starts the player of the message's type; false (nothing changed) for a type without a player.
    bool loadPlayer(const Brindle::TonkInstrument& message, const std::string& folder);
    void startSoundFontLoad(const std::string& folder, int program, std::function<void()> callback);
    void onSamplerLoaded();
    void onSoundFontLoaded();

    void setupInputDevice(int index, const std::string& name);
    void loadInputDevice(int id, const std::string& name);

    // Audio thread.
    void process(float* buffer, unsigned int numFrames) override;

    // Any thread.
    void noteOn(int note);
    void noteOff(int note);
    void controlChange(const MidiMessage& message);

    void toJson(Json::Value& root) const;

    const std::string& name() const { return m_name; }
    const std::string& description() const { return m_description; }
    int id() const { return m_iId; }
    const std::string& logo() const { return m_logo; }
    int instrumentType() const { return m_iInstrumentType.load(std::memory_order_acquire); }
    int controlType() const { return m_iControlType; }
    float gain() const { return m_fGain.load(std::memory_order_relaxed); }
    const std::string& series() const { return m_series; }
    const std::vector<std::string>& tags() const { return m_tags; }
    RecordingBuffer* recordingBuffer() const { return m_pRecordingBuffer; }
    bool isReady() const { return m_bReady.load(std::memory_order_acquire); }
    bool isSamplerReady() const { return m_bSamplerReady.load(std::memory_order_acquire); }
    Sampler* sampler() const { return m_pSampler.load(std::memory_order_acquire); }
    MarbleSynthEngine* synthesizer() const { return m_pSynth.load(std::memory_order_acquire); }
    int soundFontId() const { return m_iSoundFontId.load(std::memory_order_acquire); }
    int soundFontProgram() const { return m_iSoundFontProgram; }
    const std::string& soundFontFile() const { return m_soundFontFile; }
    fluid_synth_t* fluidSynth() const { return m_pFluidSynth.load(std::memory_order_acquire); }
    // GUI thread: blocks until a SoundFont load in progress has finished.
    void waitForSoundFontLoad();
    // At exit: waits for a SoundFont load and ends the sampler's loading thread (a sample-pack load in
    // progress stops at its next file).
    void stopLoading();

private:
    static bool hasPlayer(int type);
    void post(const char* text) const;
    void processBlock(float* buffer, unsigned int numFrames);
    void splitToScratch(const float* buffer, unsigned numFrames);
    void mergeFromScratch(float* buffer, unsigned numFrames, float gain);
    unsigned beginLoad();

    std::string m_name;
    std::string m_description;
    int m_iId = 0;
    std::string m_logo;
    std::atomic<int> m_iInstrumentType{Synth};
    int m_iControlType = Keyboard;
    std::atomic<Sampler*> m_pSampler{nullptr};
    std::atomic<MarbleSynthEngine*> m_pSynth{nullptr};
    float* m_pLeftScratch = nullptr;
    float* m_pRightScratch = nullptr;
    std::atomic<bool> m_bReady{false};
    std::atomic<bool> m_bSamplerReady{false};
    std::atomic<NativeJsBridge*> m_pJsBridge{nullptr};
    // The input level text, written on the audio thread.
    char m_levelText[64] = {};
    RecordingBuffer* m_pRecordingBuffer;
    std::atomic<float> m_fGain{1.0f};
    std::atomic<fluid_synth_t*> m_pFluidSynth{nullptr};
    fluid_settings_t* m_pFluidSettings = nullptr;
    std::atomic<int> m_iSoundFontId{0};
    std::thread m_loadThread;
    std::string m_series;
    std::vector<std::string> m_tags;

    int m_iSoundFontProgram = 0;
    std::string m_soundFontFile;
    // Each load gets a number; only the completion of the latest load may mark the player ready.
    std::mutex m_loadMutex;
    unsigned m_iLoadGeneration = 0;
};
