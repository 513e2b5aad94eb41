// Drives the modal synthesizer with arbitrary MIDI messages, program changes, parameter positions and
// render lengths: its output must stay finite and bounded, whatever the settings.
#include "MarbleSynthEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t next() { return pos < size ? data[pos++] : 0; }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The engine reports broken lookups on standard output; keep the fuzzer's output to its own report.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MarbleSynthEngine engine;
    engine.setSampleRate(44100.0f);
    std::vector<float> left(1024), right(1024);
    float* out[2] = {left.data(), right.data()};
    Reader in{data, size};
    int rendered = 0;
    while (in.more() && rendered < 16384)
    {
        switch (in.next() % 5)
        {
        case 0:
        {
            const uint8_t status = in.next(), d1 = in.next(), d2 = in.next();
            engine.processMidiMessage(status, d1, d2, in.next());
            break;
        }
        case 1:
            engine.selectProgram(in.next());
            break;
        case 2:
        {
            // Any position of any parameter of the current program, ends of the ranges included.
            SynthProgram* program = engine.getCurrentProgram();
            const int index = in.next() % MARBLE_NUM_PARAMETERS;
            program->getParameters()[index]->setNormalizedValue(in.next() / 255.0);
            break;
        }
        case 3:
            engine.setTempo(float(30 + in.next() % 171));
            break;
        default:
        {
            const int frames = 1 + in.next() * 4;
            engine.render(out, out, frames);
            rendered += frames;
            for (int i = 0; i < frames; ++i)
            {
                if (!std::isfinite(left[i]) || std::fabs(left[i]) > 100.0f || left[i] != right[i])
                    std::abort();
            }
            break;
        }
        }
    }
    return 0;
}
