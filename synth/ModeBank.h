// One voice of the modal synthesizer: a bank of partials read from the shared wavetable, whose targets
// are recomputed with a new partial count at the end of every shift interval.
#pragma once

class ModalSettings;
struct QuietBlock;

class ModeBank
{
public:
    static constexpr int CAPACITY = 100;
    // The most samples render() takes at once.
    static constexpr int MAX_BLOCK = 256;

    explicit ModeBank(ModalSettings* settings);
    ~ModeBank();
    ModeBank(const ModeBank&) = delete;
    ModeBank& operator=(const ModeBank&) = delete;

    void start(float baseFrequency);
    float tick();
    // count (at most MAX_BLOCK) consecutive tick()s into out.
    void render(float* out, int count);
    // The same sample computed step by step (output, update, advance), without tick()'s shortcut.
    float tickInSteps();

    float output();
    void update();
    void advancePhases();
    void computeTargets(int n);
    void normalizeTargets(int n);
    void glide(int n, double blendTime);
    void clearPartials(int n);
    void copyTargets(int n);
    void allocate(int capacity);

    // Partials per vector in quiet blocks: 8 (AVX2) or 4 (SSE2), the widest the processor has by
    // default. Tests narrow it to check every build against the same reference; returns the
    // width taken.
    static int vectorLanes();
    static int setVectorLanes(int lanes);

    int getCapacity() const { return m_iCapacity; }
    int getActiveCount() const { return m_iActive; }
    int getPreviousCount() const { return m_iPrevious; }
    float getBaseFrequency() const { return m_fBaseFrequency; }
    double getTime() const { return m_dTime; }
    // For tests of long notes.
    void setTime(double seconds)
    {
        m_dTime = seconds;
        m_dNextCheck = -1.0;
    }
    // The end-of-interval test computed afresh, without the shortcut the voice takes.
    bool intervalEndsExact() const;
    bool intervalEndsNow() { return intervalEnds(); }
    float amplitude(int i) const { return m_pAmplitude[i]; }
    float frequency(int i) const { return m_pFrequency[i]; }
    float phase(int i) const { return m_pPhase[i]; }
    float amplitudeTarget(int i) const { return m_pAmplitudeTarget[i]; }
    float frequencyTarget(int i) const { return m_pFrequencyTarget[i]; }
    float amplitudeStep(int i) const { return m_pAmplitudeStep[i]; }
    float frequencyStep(int i) const { return m_pFrequencyStep[i]; }
    // For tests of the recovery from a broken phase.
    void setPhase(int i, float value) { m_pPhase[i] = value; }

private:
    // Table index of partial i, or false (reported) when its phase gives none.
    bool lookup(int i, int length, float scale, int& index);
    void reportInvalidLookup(int index, float phase);
    void advancePartial(int i, float w);
    void applyDrop();
    // This sample is the last of a shift interval.
    bool intervalEnds();
    // count quiet samples at once, each partial kept in registers through the block.
    void renderQuiet(float* out, int count);
    static float checkedInBlock(const QuietBlock& block, int partial);
    // Neither a glide nor a silent partial at the top: update() would change nothing but at an
    // interval's end.
    bool quiet() const
    {
        return !m_bGliding && !(m_iActive > 0 && m_pAmplitude[m_iActive - 1] == 0.0f &&
                                m_pAmplitudeTarget[m_iActive - 1] == 0.0f);
    }
    // One partial's part of a sample on the checked path: lookup, advance and drop.
    float checkedPartial(int i, int length, float scale, float w, const float* table);
    bool dropApplies(int i) const;
    int clampCount(int n) const { return n < 0 ? 0 : (n > m_iCapacity ? m_iCapacity : n); }
    // Shift interval in seconds and table index per radian, recomputed only when what they come from
    // changes: the divisions would otherwise be paid on every sample.
    float intervalSeconds();
    float indexScale(int length);

    int m_iCapacity;
    float* m_pAmplitude;
    float* m_pFrequency;
    float* m_pPhase;
    float* m_pAmplitudeStep;
    float* m_pFrequencyStep;
    float* m_pAmplitudeTarget;
    float* m_pFrequencyTarget;
    float m_fGain;
    float m_fBaseFrequency;
    int m_iActive;
    int m_iPrevious;
    // Seconds since the note started. A float sum of sample periods would run fast after a few minutes and
    // stop after about seventeen, freezing the intervals of a long note.
    double m_dTime;
    ModalSettings* m_pSettings;
    // Some step may be non-zero: only then does update() have anything to do.
    bool m_bGliding;
    // What the last end-of-interval test was made with, and the time before which it cannot be true.
    float m_fCheckedInterval;
    double m_dCheckedPeriod;
    double m_dNextCheck;
    double m_dIntervalShift;
    double m_dIntervalTempo;
    float m_fIntervalSeconds;
    int m_iScaleLength;
    float m_fIndexScale;
};
