/*
 * Builds the facade on a fake audio manager, sends it JSON messages and reads the engine's own
 * components to see that they arrived. The messages build on each other: the tempo set by the
 * first is the one looked for in the final project reply.
 */
#include "NativeInterfaces.h"
#include "Project.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    int namesAsked = 0;
    std::vector<std::string> getInputDeviceNames() override
    {
        ++namesAsked;
        return {"Test In - Ch. 1/2"};
    }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};
} // namespace

TEST(TonkEngineFacade, BuildsEngineAndJsonApiOnIt)
{
    static FakeAudioManager manager; // the facade and its engine live on, like the program's
    static TonkEngineFacade* facade = new TonkEngineFacade(&manager);
    ASSERT_NE(facade->m_pEngine, nullptr);
    ASSERT_NE(facade->m_pJsonApi, nullptr);
    EXPECT_EQ(facade->m_pEngine->getAudioManager(), &manager);
    EXPECT_GT(manager.namesAsked, 0); // the library scan already asked for the inputs

    // The JSON API drives this engine's components.
    facade->m_pJsonApi->handleMessage(R"({"project":{"bpm":97}})");
    EXPECT_EQ(facade->m_pEngine->getProject()->bpm(), 97.0);
    facade->m_pJsonApi->handleMessage(R"({"transport":{"playing":false}})");
    // The JSON flag is read because isPlaying() stays true during a stop ramp, and no buffer is
    // rendered here to finish one.
    EXPECT_FALSE(facade->m_pEngine->getTransport()->toJson()["transport"]["playing"].asBool());
    facade->m_pJsonApi->handleMessage(R"({"transport":{"playing":true}})");
    EXPECT_TRUE(facade->m_pEngine->getTransport()->isPlaying());
    facade->m_pJsonApi->handleMessage("getProject");
    // The search text includes the writer's spaces around the colon.
    EXPECT_NE(facade->m_pJsonApi->returnValue().find("\"bpm\" : 97"), std::string::npos)
        << facade->m_pJsonApi->returnValue();
}
