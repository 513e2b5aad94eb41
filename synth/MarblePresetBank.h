// The modal synthesizer's parameters and its factory programs.
#pragma once

#include "SynthProgram.h"

#include <vector>

enum MarbleParameter
{
    MARBLE_MODE_SHIFT = 0,
    MARBLE_SHIFT_INTERVAL,
    MARBLE_MIN_MODES,
    MARBLE_MAX_MODES,
    MARBLE_FALLOFF,
    MARBLE_PARITY,
    MARBLE_JITTER,
    MARBLE_FREQ_DROP,
    MARBLE_CHOP,
    MARBLE_MODES,
    MARBLE_DETUNE,
    MARBLE_POWER,
    MARBLE_DROP_MOD,
    MARBLE_WAVE,
    MARBLE_CRUSH,
    MARBLE_BLEND_TIME,
    MARBLE_EXIT_PEEL,
    MARBLE_MODE_INIT,
    MARBLE_ATTACK,
    MARBLE_DECAY,
    MARBLE_SUSTAIN,
    MARBLE_RELEASE,
    MARBLE_RESERVED,
    MARBLE_NUM_PARAMETERS
};

// "Unnamed Program" holding every parameter at its default.
SynthProgram buildDefaultProgram();
// Appends the factory presets, each a copy of programs[0] with its own values (programs[0] must be the
// default program).
void buildPresetBank(std::vector<SynthProgram>& programs);
int marblePresetCount();
