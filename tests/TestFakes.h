// Stand-ins for the host that the tests give the engine: the page bridge, the audio inputs and one shared
// engine per executable.
#pragma once

#include "NativeInterfaces.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes
{
// Keeps what is sent and posted to the page. Locked: loaders and the audio thread post too.
class RecordingBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(std::move(message));
    }
    void postToJs(std::string message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(message));
    }

    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<std::string> posted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }
    std::vector<std::string> takeSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_sent);
        return out;
    }
    std::vector<std::string> takePosted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_posted);
        return out;
    }
    int countPosted(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_posted.begin(), m_posted.end(), text));
    }
    // Waits up to ten seconds for `n` posted copies of text.
    bool waitForPosted(const std::string& text, int n = 1)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (countPosted(text) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
        m_posted.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_posted;
};

// Fixed input names; remembers each input chosen, so renders can be seen to restore it.
class FakeAudioManager : public NativeAudioManagerInterface
{
public:
    explicit FakeAudioManager(std::vector<std::string> inputNames = {}) : m_names(std::move(inputNames)) {}
    std::vector<std::string> getInputDeviceNames() override { return m_names; }
    void setInputDevice(int index) override
    {
        m_iInputDevice = index;
        history.push_back(index);
    }
    std::vector<int> history;

private:
    std::vector<std::string> m_names;
};

struct SharedFacade
{
    explicit SharedFacade(std::vector<std::string> inputNames) : audioManager(std::move(inputNames))
    {
        facade = new TonkEngineFacade(&audioManager);
        facade->m_pEngine->setJsBridge(&bridge);
    }
    // The engine stays, but its loaders end before the bridge they post to goes, as at the program's exit.
    ~SharedFacade() { facade->m_pEngine->stopLoading(); }
    FakeAudioManager audioManager;
    RecordingBridge bridge;
    TonkEngineFacade* facade = nullptr;
};

// One engine for the whole executable: it is heavy and, like the program's, never destroyed. The input
// names of the first call stay.
inline SharedFacade& sharedFacade(std::vector<std::string> inputNames = {})
{
    static SharedFacade s(std::move(inputNames));
    return s;
}
} // namespace fakes
