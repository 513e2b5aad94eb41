// Settings shared by every voice of the modal synthesizer, with the one-cycle wavetable they all read.
#pragma once

class ModalSettings
{
public:
    explicit ModalSettings(int tableSize);
    ~ModalSettings();
    ModalSettings(const ModalSettings&) = delete;
    ModalSettings& operator=(const ModalSettings&) = delete;

    // Builds the table for the current wave and crush; a new size reallocates it.
    void buildWavetable(int size);

    int getTableSize() const { return tableSize; }
    // The first `length` table entries followed by entry 0 again, so that index `length`, which the
    // lookup wraps to 0, reads the same value. 0 < length <= table size.
    const float* lookupTable(int length);
    const float* getTable() const { return table; }
    int getWave() const { return wave; }
    int getCrush() const { return crush; }
    // Both rebuild the table when the value changes.
    void setWave(int value);
    void setCrush(int value);
    double getPitchFactor() const { return pitchFactor; }
    // Takes the exponent: the factor becomes 2^bend.
    void setPitchBend(double bend);

    int tableSize;
    float* table;
    double samplePeriod;
    int modeInit;
    double tempo;
    double shiftInterval;
    int modeShift;
    int minModes;
    int maxModes;
    float falloff;
    float parity;
    float jitter;
    float dropFactor;
    int dropMod;
    float chop;
    int modes;
    float detune;
    float power;
    int wave;
    int crush;
    double blendTime;
    float exitPeel;
    double pitchFactor;

    // The table's contents change only in buildWavetable, which counts the changes.
    unsigned tableVersion = 0;
    float* lookup = nullptr;
    int lookupLength = -1;
    unsigned lookupVersion = 0;

    // Lookups rejected because the phase was not usable; reports are limited to one per render.
    long invalidLookups;
    bool invalidLookupReported;
};
