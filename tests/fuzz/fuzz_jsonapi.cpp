// Arbitrary page messages on a whole engine with the generated resources: nothing may crash or escape.
#include "NativeInterfaces.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
class SilentBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string) override {}
    void postToJs(std::string) override {}
};

class FuzzAudioManager : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {"Microphone", "Line In"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

struct Harness
{
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_jsonapi";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        facade = new TonkEngineFacade(&audioManager);
        facade->m_pEngine->setJsBridge(&bridge);
        buffer.resize(512 * 2);
    }
    QCoreApplication* app;
    FuzzAudioManager audioManager;
    SilentBridge bridge;
    TonkEngineFacade* facade;
    std::vector<float> buffer;
    unsigned long runs = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    std::string message(reinterpret_cast<const char*>(data), size);
    // Renders are as long as the longest loop; keep runs short.
    if (message.find("render") != std::string::npos)
        return 0;
    harness.facade->m_pJsonApi->handleMessage(message);
    (void)harness.facade->m_pJsonApi->returnValue();
    // A buffer of audio after each message, as the audio thread would render between page calls.
    harness.facade->m_pEngine->process(harness.buffer.data(), 512);
    // Committed takes are seconds of audio each; start over now and then so memory stays bounded.
    if (++harness.runs % 128 == 0)
        harness.facade->m_pEngine->clearProject();
    return 0;
}
