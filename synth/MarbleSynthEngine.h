// The built-in additive synthesizer: 32 voices of up to 100 partials over one shared wavetable, each
// voice with its own envelope. Mono, written to both outputs.
#pragma once

#include "Envelope.h"
#include "MarblePresetBank.h"
#include "ModalSettings.h"
#include "ModeBank.h"
#include "PolynomialShaper.h"
#include "SynthEngine.h"

class MarbleSynthEngine : public SynthEngine
{
public:
    static constexpr int NUM_VOICES = 32;
    static constexpr int TABLE_SIZE = 1024;
    // Voice table marker of a released voice whose envelope still runs.
    static constexpr int VOICE_RELEASING = -2;
    // The longest stretch rendered at once; events split it further.
    static constexpr int MAX_BLOCK = ModeBank::MAX_BLOCK;

    MarbleSynthEngine();
    ~MarbleSynthEngine() override;

    void render(float** inputs, float** outputs, int frames) override;
    void setSampleRate(float rate) override;
    void handleNoteOn(int note, int velocity) override;
    void handleNoteOff(int note) override;
    void handlePitchBend(float bend) override;

    float noteFrequency(int note) const { return m_afNoteFrequencies[note & 127]; }
    ModalSettings& settings() { return *m_pSettings; }
    ModeBank& bank(int voice) { return *m_apBanks[voice]; }
    ADSR& envelope(int voice) { return *m_apEnvelopes[voice]; }
    const ADSRSettings& envelopeSettings() const { return *m_pEnvelopeSettings; }
    const PolynomialShaper& shaper() const { return *m_pShaper; }

private:
    void applyProgram(const SynthProgram& program);
    // count samples with no event among them.
    void renderRun(float* out, int count, double dt);

    float m_afNoteFrequencies[128];
    ModeBank* m_apBanks[NUM_VOICES];
    ADSR* m_apEnvelopes[NUM_VOICES];
    PolynomialShaper* m_pShaper;
    ModalSettings* m_pSettings;
    ADSRSettings* m_pEnvelopeSettings;
    // Per-sample sums of a run, and one voice's levels and output.
    float* m_pSum = nullptr;
    float* m_pEnvelopeSum = nullptr;
    float* m_pLevel = nullptr;
    float* m_pVoiceOut = nullptr;
};
