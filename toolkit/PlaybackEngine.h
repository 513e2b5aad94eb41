#pragma once

// Everything that renders audio: adds to or writes numFrames interleaved stereo frames.
class PlaybackEngine
{
public:
    virtual void process(float* buffer, unsigned int numFrames) = 0;
};
