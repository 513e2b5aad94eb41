// moodloom-silent-stream: the sound server's plumbing alone. Opens PortAudio's default output as the
// program does (stereo float, the same rate, buffer size and suggested latency) and plays silence until
// it is ended.
//   moodloom-silent-stream RATE FRAMES
#include <portaudio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

int silence(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
            PaStreamCallbackFlags, void*)
{
    std::memset(output, 0, frames * 2 * sizeof(float));
    return paContinue;
}
} // namespace

int main(int argc, char** argv)
{
    const int rate = argc > 1 ? std::atoi(argv[1]) : 44100;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 1024;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    PaError err = Pa_Initialize();
    if (err != paNoError)
    {
        std::fprintf(stderr, "Pa_Initialize: %s\n", Pa_GetErrorText(err));
        return 1;
    }
    PaStreamParameters output;
    output.device = Pa_GetDefaultOutputDevice();
    output.channelCount = 2;
    output.sampleFormat = paFloat32;
    // The program's latency rule: the buffer size at 88200 frames per second.
    output.suggestedLatency = frames / 88200.0;
    output.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    err = Pa_OpenStream(&stream, nullptr, &output, rate, static_cast<unsigned long>(frames), paNoFlag, silence,
                        nullptr);
    if (err == paNoError)
        err = Pa_StartStream(stream);
    if (err != paNoError)
    {
        std::fprintf(stderr, "PortAudio: %s\n", Pa_GetErrorText(err));
        Pa_Terminate();
        return 1;
    }
    std::printf("playing silence at %d Hz, %d frames\n", rate, frames);
    std::fflush(stdout);
    while (!g_stop)
        usleep(100000);
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    return 0;
}
