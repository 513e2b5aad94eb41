/*
 * Computes one cycle of the selected waveform, optionally reduces it to a few levels, and serves
 * it to the voices' lookups. The wave and crush setters rebuild the table only on a real change,
 * and each rebuild raises tableVersion, which tells lookupTable that its copy is stale.
 */
#include "ModalSettings.h"

#include "Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

ModalSettings::ModalSettings(int size)
    : tableSize(0), table(nullptr), samplePeriod(1.0 / 44100.0), modeInit(10), tempo(120.0),
      shiftInterval(2.0), modeShift(0), minModes(2), maxModes(20), falloff(-1.0f), parity(0.0f), jitter(0.0f),
      dropFactor(1.0f), dropMod(1), chop(1.0f), modes(0), detune(0.5f), power(0.5f), wave(0), crush(0),
      blendTime(0.01), exitPeel(0.0f), pitchFactor(1.0), invalidLookups(0), invalidLookupReported(false)
{
    // With tableSize 0 and table null, this first call takes the allocating branch.
    buildWavetable(size < 1 ? 1 : size);
}

ModalSettings::~ModalSettings()
{
    tonkAlignedFree(table);
    tonkAlignedFree(lookup);
}

const float* ModalSettings::lookupTable(int length)
{
    // A changed length alone also forces a copy, since the repeated entry 0 must sit right after
    // the range in use.
    if (length != lookupLength || lookupVersion != tableVersion)
    {
        std::copy(table, table + length, lookup);
        lookup[length] = table[0];
        lookupLength = length;
        lookupVersion = tableVersion;
    }
    return lookup;
}

void ModalSettings::setWave(int value)
{
    if (value == wave)
        return;
    wave = value;
    buildWavetable(tableSize);
}

void ModalSettings::setCrush(int value)
{
    if (value == crush)
        return;
    crush = value;
    buildWavetable(tableSize);
}

void ModalSettings::setPitchBend(double bend)
{
    pitchFactor = std::pow(2.0, bend);
}

void ModalSettings::buildWavetable(int size)
{
    if (size < 1)
        return;
    if (size != tableSize || !table)
    {
        tonkAlignedFree(table);
        tonkAlignedFree(lookup);
        table = tonkAlignedAllocArray<float>(size);
        // One entry more than the table, for the wrapped entry 0 at full length.
        lookup = tonkAlignedAllocArray<float>(size + 1);
        for (int k = 0; k < size; ++k)
            table[k] = 0.0f;
        tableSize = size;
    }
    const double twoPi = 2.0 * M_PI;
    for (int k = 0; k < size; ++k)
    {
        const double a = twoPi * k / size;
        switch (wave)
        {
        case 0:
            table[k] = float(std::sin(a));
            break;
        case 1:
            table[k] = k < size / 2 ? -1.0f : 1.0f;
            break;
        case 2:
            table[k] = float(k) / float(size) * 2.0f - 1.0f;
            break;
        case 3:
            table[k] = float(0.7f * std::sin(a) + 0.3f * std::sin(3.0 * a + 0.5));
            break;
        case 4:
            table[k] = float(0.9f * std::sin(a) + 0.1f * std::sin(10.0 * a + 0.5));
            break;
        default:
            std::printf("Unsupported waveform type requested...\n");
            // Ends the loop, so the message appears once instead of once per entry.
            k = size;
            break;
        }
    }
    if (crush != 0)
    {
        // Steps between -1 and 1: crush 1 gives s = 1 and only the values -1 and 1; crush 2 gives
        // s = 2 and adds 0.
        const double s = std::pow(2.0, crush - 1);
        for (int k = 0; k < size; ++k)
            table[k] = float(std::round(s * (table[k] + 1.0) * 0.5) / s * 2.0 - 1.0);
    }
    ++tableVersion;
}
