/*
 * Keeps one float inside a range and turns it into display text or into a 0..1 position. Both ways
 * of setting a value end in clamped, while the constructors store the default exactly as given.
 * setNormalizedValue is shared by the kinds and reaches their own rounding through the virtual
 * setValue. The whole-number kinds also swap the two conversion pointers.
 */
#include "SynthParameter.h"

#include <cmath>
#include <cstdio>

namespace
{
// Value and unit are both passed on, so fmt needs one double conversion followed by one %s. Text
// beyond 127 characters is cut.
std::string format(const char* fmt, double value, const std::string& unit)
{
    char buf[128];
    std::snprintf(buf, sizeof(buf), fmt, value, unit.c_str());
    return buf;
}

// A value outside the int range (a default is stored unclamped) must not be converted directly.
int toInt(float value)
{
    // Written as a negated test so that NaN enters this branch too and comes out as 0.
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return value > 0.0f ? 2147483647 : (value < 0.0f ? -2147483647 - 1 : 0);
    return int(value);
}
} // namespace

float SynthParameter::linearFromNormalized(float min, float max, float position)
{
    return min + (max - min) * position;
}

float SynthParameter::linearToNormalized(float min, float max, float value)
{
    // Needs max to differ from min, since the width of the range is the divisor.
    return (value - min) / (max - min);
}

float SynthParameter::wholeFromNormalized(float min, float max, float position)
{
    // In the range 0..4, position 0.99 gives floor(3.96) = 3; 4 is reached only at position 1.
    return std::floor(min + (max - min) * position);
}

float SynthParameter::wholeToNormalized(float min, float max, float value)
{
    // The value is floored here because a default may be fractional: 2.7 in 0..4 counts as 2 and
    // gives 0.5.
    return (std::floor(value) - min) / (max - min);
}

SynthParameter::SynthParameter()
    : m_pFromNormalized(linearFromNormalized), m_pToNormalized(linearToNormalized),
      m_sName("Unnamed Parameter"), m_fMax(1.0f), m_fMin(0.0f), m_fDefault(0.0f), m_fValue(0.0f)
{
}

SynthParameter::SynthParameter(const char* name, const char* unit, float min, float max, float defaultValue)
    : m_pFromNormalized(linearFromNormalized), m_pToNormalized(linearToNormalized), m_sName(name ? name : ""),
      m_sUnit(unit ? unit : ""), m_fMax(max), m_fMin(min), m_fDefault(defaultValue), m_fValue(defaultValue)
{
}

float SynthParameter::clamped(float x) const
{
    if (x < m_fMin)
        return m_fMin;
    if (x > m_fMax)
        return m_fMax;
    // NaN compares false both ways; it must not become a stored value.
    if (x != x)
        return m_fMin;
    return x;
}

std::string SynthParameter::toString() const
{
    return format("%.2f %s", m_fValue, m_sUnit);
}

void SynthParameter::setValue(float x)
{
    m_fValue = clamped(x);
}

// The caller owns the copy. A new kind must override this, or copying a program would reduce it to
// its base kind.
SynthParameter* SynthParameter::clone() const
{
    return new SynthParameter(*this);
}

void SynthParameter::setNormalizedValue(double position)
{
    // Positions outside 0..1 are allowed: 1.5 in the range 0..4 gives 6, which setValue clamps to
    // 4.
    const double value = double(m_fMin) + (double(m_fMax) - double(m_fMin)) * position;
    setValue(float(value));
}

PercentSynthParameter::PercentSynthParameter(const char* name, const char* unit, float min, float max,
                                             float defaultValue)
    : SynthParameter(name, unit, min, max, defaultValue)
{
}

std::string PercentSynthParameter::toString() const
{
    // The value is a fraction: 0.5 shows as 50, and 0.05 as 5 padded to two places.
    return format("%2.0f%s", m_fValue * 100.0f, m_sUnit);
}

SynthParameter* PercentSynthParameter::clone() const
{
    return new PercentSynthParameter(*this);
}

IntegerSynthParameter::IntegerSynthParameter(const char* name, const char* unit, float min, float max,
                                             float defaultValue)
    : SynthParameter(name, unit, min, max, defaultValue)
{
    // Assigned in the body because the base constructor has already installed the linear pair.
    m_pFromNormalized = wholeFromNormalized;
    m_pToNormalized = wholeToNormalized;
}

std::string IntegerSynthParameter::toString() const
{
    char buf[128];
    std::snprintf(buf, sizeof(buf), "%d %s", toInt(m_fValue), m_sUnit.c_str());
    return buf;
}

void IntegerSynthParameter::setValue(float x)
{
    // Floored before clamping, so -0.2 in 0..4 becomes -1 and then 0. With whole limits the result
    // is whole.
    m_fValue = clamped(std::floor(x));
}

SynthParameter* IntegerSynthParameter::clone() const
{
    return new IntegerSynthParameter(*this);
}

WaveSynthParameter::WaveSynthParameter(const char* name, const char* unit, float min, float max,
                                       float defaultValue)
    : IntegerSynthParameter(name, unit, min, max, defaultValue)
{
}

std::string WaveSynthParameter::toString() const
{
    static const char* const names[] = {"Sine", "Square", "Saw", "Poly", "Son of Poly"};
    const int wave = toInt(m_fValue);
    // A number without a name gives empty text instead of reading past the table.
    if (wave < 0 || wave > 4)
        return std::string();
    return names[wave];
}

SynthParameter* WaveSynthParameter::clone() const
{
    return new WaveSynthParameter(*this);
}

BeatsSynthParameter::BeatsSynthParameter(const char* name, const char* unit, float min, float max,
                                         float defaultValue)
    : IntegerSynthParameter(name, unit, min, max, defaultValue)
{
}

std::string BeatsSynthParameter::toString() const
{
    const int v = toInt(m_fValue);
    // 3 shows as 8 and -2 as 1/4; negating v keeps the printed divisor a whole number.
    if (v >= 0)
        return format("%1.0f %s", std::ldexp(1.0, v), m_sUnit);
    return format("1/%1.0f %s", std::ldexp(1.0, -v), m_sUnit);
}

SynthParameter* BeatsSynthParameter::clone() const
{
    return new BeatsSynthParameter(*this);
}
