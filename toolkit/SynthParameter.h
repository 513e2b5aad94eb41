// One named, bounded setting of a synthesizer. The kinds differ only in how they store and show a value.
#pragma once

#include <string>

class SynthParameter
{
public:
    typedef float (*NormalizeFunction)(float min, float max, float x);

    SynthParameter();
    SynthParameter(const char* name, const char* unit, float min, float max, float defaultValue);
    SynthParameter(const SynthParameter& other) = default;
    SynthParameter& operator=(const SynthParameter& other) = default;
    virtual ~SynthParameter() = default;

    virtual std::string toString() const;
    virtual void setValue(float x);
    virtual SynthParameter* clone() const;

    // Sets the value at a position 0..1 of the range, computed in double and rounded to float first,
    // so whole-number kinds take the floor of a position a hair below a whole number.
    void setNormalizedValue(double position);
    float normalizedValue() const { return m_pToNormalized(m_fMin, m_fMax, m_fValue); }

    std::string getUnit() const { return m_sUnit; }
    std::string getName() const { return m_sName; }

    static float linearFromNormalized(float min, float max, float position);
    static float linearToNormalized(float min, float max, float value);
    static float wholeFromNormalized(float min, float max, float position);
    static float wholeToNormalized(float min, float max, float value);

    NormalizeFunction m_pFromNormalized;
    NormalizeFunction m_pToNormalized;
    std::string m_sName;
    std::string m_sUnit;
    float m_fMax;
    float m_fMin;
    float m_fDefault;
    float m_fValue;

protected:
    float clamped(float x) const;
};

class PercentSynthParameter : public SynthParameter
{
public:
    PercentSynthParameter(const char* name, const char* unit, float min, float max, float defaultValue);
    PercentSynthParameter(const PercentSynthParameter& other) = default;

    std::string toString() const override;
    SynthParameter* clone() const override;
};

class IntegerSynthParameter : public SynthParameter
{
public:
    IntegerSynthParameter(const char* name, const char* unit, float min, float max, float defaultValue);
    IntegerSynthParameter(const IntegerSynthParameter& other) = default;

    std::string toString() const override;
    void setValue(float x) override;
    SynthParameter* clone() const override;
};

class WaveSynthParameter : public IntegerSynthParameter
{
public:
    WaveSynthParameter(const char* name, const char* unit, float min, float max, float defaultValue);
    WaveSynthParameter(const WaveSynthParameter& other) = default;

    std::string toString() const override;
    SynthParameter* clone() const override;
};

// The value v stands for 2^v beats.
class BeatsSynthParameter : public IntegerSynthParameter
{
public:
    BeatsSynthParameter(const char* name, const char* unit, float min, float max, float defaultValue);
    BeatsSynthParameter(const BeatsSynthParameter& other) = default;

    std::string toString() const override;
    SynthParameter* clone() const override;
};
