// The root of the audio engine: owns every component, renders the final mix once per device buffer and
// carries every played note to the components that care about it.
#pragma once

#include "PlaybackEngine.h"
#include "TonkTypes.h"

#include <cstdint>

class DrumLoopCollection;
class FreestyleRecorder;
class FreestyleTempoDetector;
class IdeaCollection;
class Instrument;
class InstrumentCollection;
class Keyboard;
class LoopPool;
class LoopRecorder;
class MasterBus;
class Metronome;
class MidiMessage;
class NativeAudioInterface;
class NativeAudioManagerInterface;
class NativeJsBridge;
class Project;
class Sample;
class Transport;

// Bytes of the instrument buffer: 32768 stereo frames, the most one process call may ask for.
#define INSTRUMENT_BUFFER_SIZE 0x40000

class TonkEngine : public PlaybackEngine
{
public:
    explicit TonkEngine(NativeAudioManagerInterface* audioManager);
    ~TonkEngine();
    TonkEngine(const TonkEngine&) = delete;
    TonkEngine& operator=(const TonkEngine&) = delete;

    // Audio thread. Allocates nothing, takes no lock of its own.
    void process(float* out, unsigned int numFrames) override;

    // Any thread (MIDI input, keyboard, JSON API). The velocity is not used.
    void noteOn(int note, int velocity);
    void noteOff(int note);
    // Non-note messages (control changes).
    void midiMessage(MidiMessage& message);

    void setJsBridge(NativeJsBridge* bridge);
    void setAudioDevice(NativeAudioInterface* device) { m_pAudioDevice = device; }

    Instrument* getInstrument() { return m_pInstrument; }
    InstrumentCollection* getInstrumentCollection() { return m_pInstrumentCollection; }
    DrumLoopCollection* getDrumLoopCollection() { return m_pDrumLoopCollection; }
    LoopRecorder* getLoopRecorder() { return m_pLoopRecorder; }
    FreestyleRecorder* getFreestyleRecorder() { return m_pFreestyleRecorder; }
    FreestyleTempoDetector* getFreestyleTempoDetector() { return m_pFreestyleTempoDetector; }
    IdeaCollection* getIdeaCollection() { return m_pIdeaCollection; }
    LoopPool* getLoopPool() { return m_pLoopPool; }
    Metronome* getMetronome() { return m_pMetronome; }
    Transport* getTransport() { return m_pTransport; }
    Project* getProject() { return m_pProject; }
    MasterBus* getMasterBus() { return m_pMasterBus; }
    Keyboard* getKeyboard() { return m_pKeyboard; }
    NativeJsBridge* getJsBridge() { return m_pJsBridge; }
    NativeAudioInterface* getAudioDevice() { return m_pAudioDevice; }
    NativeAudioManagerInterface* getAudioManager() { return m_pAudioManager; }

    // Frames rendered per pass; larger requests are split so no component sees more than it can take.
    static constexpr unsigned int MAX_FRAMES_PER_PASS = 8192;

private:
    void processPass(float* out, unsigned int numFrames);

    Instrument* m_pInstrument = nullptr;
    InstrumentCollection* m_pInstrumentCollection = nullptr;
    DrumLoopCollection* m_pDrumLoopCollection = nullptr;
    LoopRecorder* m_pLoopRecorder = nullptr;
    FreestyleRecorder* m_pFreestyleRecorder = nullptr;
    FreestyleTempoDetector* m_pFreestyleTempoDetector = nullptr;
    IdeaCollection* m_pIdeaCollection = nullptr;
    LoopPool* m_pLoopPool = nullptr;
    Metronome* m_pMetronome = nullptr;
    Transport* m_pTransport = nullptr;
    NativeJsBridge* m_pJsBridge = nullptr;
    NativeAudioInterface* m_pAudioDevice = nullptr;
    NativeAudioManagerInterface* m_pAudioManager = nullptr;
    Sample* m_pDrumLoopSample = nullptr;
    float m_fDrumLoopBpm = 120.0f;
    float m_fDrumLoopBeats = 16.0f;
    int64_t m_iRenderSavedPosition = 0;
    bool m_bRenderSavedPlaying = false;
    int m_iRenderSavedInputDevice = 0;
    Project* m_pProject = nullptr;
    MasterBus* m_pMasterBus = nullptr;
    Keyboard* m_pKeyboard = nullptr;
    SAMPLE* m_pInstrumentBuffer = nullptr;
};
