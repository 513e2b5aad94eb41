// The decoded audio of one WAV or Ogg Vorbis file: interleaved stereo float, 16-byte aligned.
#pragma once

#include <string>

class Sample
{
public:
    // Longest Ogg Vorbis stream decoded, in frames (about twelve minutes).
    static constexpr long long MAX_OGG_FRAMES = 1LL << 25;

    // Loads the file at once; on failure the sample holds no audio.
    explicit Sample(const std::string& path);
    // A sample without audio (a zone whose file was refused).
    Sample();
    ~Sample();
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // Floats, two per frame; 0 when loading failed.
    int numSamples() const { return m_iNumSamples; }
    int numFrames() const { return m_iNumSamples / 2; }
    const float* data() const { return m_pData; }
    bool isLoaded() const { return m_pData != nullptr; }
    const std::string& path() const { return m_path; }

private:
    bool loadWave();
    bool loadOgg();

    std::string m_path;
    float* m_pData = nullptr;
    int m_iNumSamples = 0;
};
