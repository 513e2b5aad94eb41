// The root of the audio engine: owns every component, renders the final mix once per device buffer and
// carries every played note to the components that care about it.
#pragma once

#include "PlaybackEngine.h"
#include "TonkTypes.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DrumLoopCollection;
class ExportSnapshot;
class FreestyleRecorder;
class FreestyleTempoDetector;
class IdeaCollection;
class Idea;
class Instrument;
class InstrumentCollection;
class Keyboard;
class Loop;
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

// Bytes of the instrument buffer: 32768 stereo frames, more than one pass of process ever renders.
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

    // Whole-engine operations, GUI thread.
    void createLoopFromLoopRecorder();
    void createLoopFromFreestyleTempoDetector();
    // Only file names that the drum loop collection lists are loaded.
    void loadDrumLoopByName(const char* fileName);
    void loadDrumLoopByIndex(int index);
    // Places the loaded beat into the active idea at the song's tempo; true when the idea holds it
    // afterwards (a beat already there is not added twice).
    bool playDrumLoop();
    void stopDrumLoop();
    void clearDrumLoop();
    void clearProject();
    // Finite tempos within TONK_MIN_BPM..TONK_MAX_BPM; others are ignored with a log line. Placed beats
    // are re-timed. Recorded loops are not: the page's tempo changes are refused while the song holds
    // one (tempoFixedBySong), but opening a project sets its tempo here.
    void setTempo(float bpm);
    // Some idea holds recorded audio (a committed take, a fitted free take, a loop opened from a
    // project), whose length fixes the song's tempo.
    bool tempoFixedBySong();
    bool resampleDrumLoop(double bpm);
    void loadInstrument(int id);
    void refreshInputDevices();
    static bool isValidTempo(double bpm);
    Sample* getDrumLoopSample() { return m_pDrumLoopSample.get(); }

    // At exit: joins the instrument's loading threads.
    void stopLoading();

    // Offline renders, GUI thread: the output stream is closed and the engine renders in 512-frame blocks.
    void beginRender();
    void endRender();
    void renderBlock(PlaybackEngine* source, float* scratch, int numFrames, short* out, float gain);
    // False when a write failed.
    bool writeWav(FILE* file, PlaybackEngine* source, int numFrames, float gain);
    // True when the active idea was rendered into the open file.
    bool renderToWav(FILE* file);
    // The active idea to the file at path, which is replaced only by a complete render: a failed or
    // interrupted one leaves what was there. True when the file was written.
    bool renderToWavFile(const std::string& path);
    void renderToJs();
    // The exports into a folder. Every file replaces its target only when complete; each idea's loop
    // folder is replaced whole; names come from exportedIdeas. True when every file was written.
    bool renderIdeasToWav(std::string folder);
    bool writeIdeasToMidi(std::string folder);
    // The same exports of the ideas of a snapshot, on any thread: nothing of the engine is touched, so
    // the audio device stays open and the song plays on. ExportSnapshot::copyAudio must have run.
    static bool renderIdeasToWav(const std::string& folder, const ExportSnapshot& snapshot, bool dither);
    static bool writeIdeasToMidi(const std::string& folder, const ExportSnapshot& snapshot);
    // Renders are dithered unless switched off: a project's loops are saved without dither, so a loop
    // read from a saved project is written back bit for bit instead of gathering noise at every save.
    void setRenderDither(bool dither) { m_bRenderDither = dither; }
    bool renderDither() const { return m_bRenderDither; }

    // Frames rendered per pass; larger requests are split so no component sees more than it can take.
    static constexpr unsigned int MAX_FRAMES_PER_PASS = 8192;

private:
    void processPass(float* out, unsigned int numFrames);
    using ExportList = std::vector<std::pair<Idea*, std::string>>;
    static void renderBlockWith(PlaybackEngine* source, float* scratch, int numFrames, short* out, float gain,
                                bool dither);
    static bool writeWavWith(FILE* file, PlaybackEngine* source, int numFrames, float gain, bool dither);
    static bool renderExportToWav(const std::string& folder, const ExportList& ideas, bool dither);
    static bool renderLoopsToWavWith(const std::string& folder, Idea* idea, bool dither);
    static bool writeExportToMidi(const std::string& folder, const ExportList& ideas, float tempo);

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
    std::shared_ptr<Sample> m_pDrumLoopSample;
    float m_fDrumLoopBpm = 120.0f;
    float m_fDrumLoopBeats = 16.0f;
    std::string m_drumLoopFileName;
    std::string m_drumLoopDisplayName;
    int64_t m_iRenderSavedPosition = 0;
    bool m_bRenderSavedPlaying = false;
    int m_iRenderSavedInputDevice = 0;
    bool m_bRenderDither = true;
    int m_iRenderSavedSyncRecord = 0;
    // While an offline render runs the loop recorder plays but records nothing into its take.
    std::atomic<bool> m_bRendering{false};
    Project* m_pProject = nullptr;
    MasterBus* m_pMasterBus = nullptr;
    Keyboard* m_pKeyboard = nullptr;
    SAMPLE* m_pInstrumentBuffer = nullptr;

    // The active idea, made first when there is none; null (logged) when ideas exist but none is active.
    Idea* activeIdeaForNewLoop();
    // A beat placed into the ideas, with what it is re-timed from.
    struct PlacedBeat
    {
        std::weak_ptr<Loop> loop;
        std::shared_ptr<Sample> sample;
        std::string fileName;
        std::string displayName;
        float bpm = 120.0f;
        float beats = 16.0f;
    };
    // The beat's audio at bpm, exactly its beats long, fading in; null (logged) when it cannot be made.
    std::shared_ptr<Loop> renderBeat(const PlacedBeat& beat, double bpm);
    // The loaded beat, as it would be placed.
    PlacedBeat loadedBeat();
    // The placed loop of fileName in idea, or null.
    std::shared_ptr<Loop> placedBeatIn(Idea* idea, const std::string& fileName);
    // Replaces every placed beat, in every idea that holds it, by one re-timed to bpm.
    void retimePlacedBeats(double bpm);
    // The ideas changed behind the page's back (a clear): it is sent their state. GUI thread only.
    void sendIdeaCollection();
    std::vector<PlacedBeat> m_placedBeats;
};
