// The three interfaces through which the engine reaches its host.
#pragma once

#include <string>
#include <vector>

// Channel to the page.
class NativeJsBridge
{
public:
    // Synchronous; GUI thread only.
    virtual void sendToJs(std::string message) = 0;
    // Any thread; delivered later on the GUI thread, in the order posted.
    virtual void postToJs(std::string message) = 0;
};

// The output stream, closed and reopened around offline renders. Both return 0 on success, 1 on failure.
class NativeAudioInterface
{
public:
    virtual int open() = 0;
    virtual int close() = 0;
};

// The host's audio inputs.
class NativeAudioManagerInterface
{
public:
    // One entry per input channel pair.
    virtual std::vector<std::string> getInputDeviceNames() = 0;
    // Index into that list, -1 for none.
    virtual void setInputDevice(int index) = 0;
    virtual int inputDevice() { return m_iInputDevice; }

protected:
    int m_iInputDevice = 0;
};
