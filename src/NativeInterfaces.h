// The three interfaces through which the engine reaches its host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Channel to the page.
class NativeJsBridge
{
public:
    // The longest text a post delivers; a longer one is dropped (and counted by the host).
    static constexpr size_t MAX_POSTED_TEXT = 256 * 1024;

    // Synchronous; GUI thread only.
    virtual void sendToJs(std::string message) = 0;
    // Any thread; delivered later on the GUI thread, in the order posted.
    virtual void postToJs(std::string message) = 0;
    // The same for the audio thread: the text is copied before the call returns, and the host's
    // implementation neither allocates nor waits. This fallback is for bridges without real-time callers.
    virtual void postToJs(const char* text, size_t length)
    {
        if (length <= MAX_POSTED_TEXT)
            postToJs(std::string(text, length));
    }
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
