// Records the player without a metronome or a fixed length: waits for the first note (or for the
// input level to rise), records until a second of silence, and keeps each take in a ring of five
// loops for listening, choosing and handing to the tempo detector.
#pragma once

#include "LoopRecorder.h"

#include <json/json.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FreestyleTempoDetector;
class Loop;
class LoopPool;
class NativeJsBridge;
class StyledText;

class FreestyleRecorder : public LoopRecorder
{
public:
    enum State
    {
        Idle = 0,
        Recording = 1,
        Suspended = 2
    };

    static constexpr int RING_SIZE = 5;
    // The base tape: 64 s. A take never grows beyond it.
    static constexpr int64_t TAKE_CAPACITY_SAMPLES = 5644800;
    static constexpr int64_t TAKE_CAPACITY_FRAMES = TAKE_CAPACITY_SAMPLES / 2;
    static constexpr int64_t SILENCE_FRAMES = 44100;
    static constexpr int64_t SETTLING_FRAMES = 44100;
    static constexpr double SILENCE_LEVEL = 0.05;
    // In input mode a take starts at the first frame louder than the running level plus
    // ONSET_DEVIATIONS running deviations, and never below the level that counts as silence.
    static constexpr double ONSET_DEVIATIONS = 10.0;
    static constexpr double ONSET_FLOOR = SILENCE_LEVEL;

    FreestyleRecorder(LoopPool* pool, FreestyleTempoDetector* detector);
    FreestyleRecorder(const FreestyleRecorder&) = delete;
    FreestyleRecorder& operator=(const FreestyleRecorder&) = delete;
    virtual ~FreestyleRecorder();

    void setJsBridge(NativeJsBridge* bridge);
    // 1 for audio-input instruments (takes start from the level), 0 for the others (from notes).
    void setInputMode(int mode);
    int inputMode();
    // May start a take (note mode, idle); records the note while a take runs.
    void noteOn(int note);

    // Play: the ring, while the page has the recorder open. Audio thread.
    void process(float* out, unsigned int numFrames) override;
    // The instrument's output of this buffer; starts and ends takes. Audio thread; in is not changed.
    void record(float* in, unsigned int numFrames) override;

    // Makes the tapes first (see prepareTapes).
    void activate();
    void suspend();
    void rearm();
    void startRecording();

    void toJson(Json::Value& root);
    void handleMessage(Json::Value message);

    // Allocates and zeroes the base tape and the ring loops' buffers the first time; activate does this
    // itself. Not from the audio thread.
    bool prepareTapes();
    bool tapesReady();
    // Frames of the tape still to be cleared of an old take; 0 once it is clear.
    int64_t staleTapeFrames();

    int state();
    std::string status();
    // The ring, newest take first.
    std::vector<std::shared_ptr<Loop>> ringLoops();

    FreestyleTempoDetector* m_pTempoDetector;
    LoopPool* m_pLoopPool;
    double m_dAverageLevel = 0.0;
    double m_dAverageDeviation = 0.0;
    std::vector<std::shared_ptr<Loop>> m_loops;
    int64_t m_iSilentFrames = 0;
    int m_iState = Suspended;
    int m_iRecordedFrames = 0;
    int64_t m_iWaitFrames = 0;
    bool m_bActive = false;
    int m_iInputMode = 0;
    std::string m_status;
    std::atomic<NativeJsBridge*> m_pJsBridge{nullptr};

private:
    void trackLevel(const float* in, unsigned int numFrames);
    void endTake();
    void clearStaleTape(int64_t frames);
    void pushState();
    // The layout of toJson, written into a preallocated text.
    void writeState(StyledText& out);

    // The input's level (stereo magnitude) smoothed frame by frame.
    float m_fEnvelope = 0.0f;
    // Frames of the tape written since it was last emptied, so the end of a take clears only those.
    int64_t m_iDirtyFrames = 0;
    // Frames [m_iStaleFrom, m_iStaleTo) of the tape may hold an old take (the buffer handed back by a
    // ring loop).
    int64_t m_iStaleFrom = 0;
    int64_t m_iStaleTo = 0;
    // The take each ring loop's buffer was last given and the loop's audio version just after; a
    // buffer whose version still matches holds nothing beyond that take.
    struct TapeMark
    {
        Loop* loop = nullptr;
        uint64_t version = 0;
        int64_t frames = 0;
    };
    std::array<TapeMark, RING_SIZE> m_marks;
    // The pushed state is built here, allocated once: pushes come from the audio thread too.
    std::unique_ptr<StyledText> m_pStateText;
};
