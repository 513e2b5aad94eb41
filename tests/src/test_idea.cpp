#include "Envelope.h"
#include "Idea.h"
#include "IdeaFixtures.h"
#include "Loop.h"
#include "LoopPool.h"
#include "TestJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using fixtures::constantLoop;
using fixtures::render;
} // namespace

TEST(Idea, NewIdeaJson)
{
    LoopPool pool;
    Idea idea(&pool);
    const Json::Value json = idea.toJson();
    EXPECT_EQ(json["name"].asString(), "A New Idea");
    EXPECT_FALSE(json["mute"].asBool());
    EXPECT_TRUE(json["loops"].isArray());
    EXPECT_EQ(json["loops"].size(), 0u);
    EXPECT_GE(json["id"].asInt(), 0);
    EXPECT_LE(json["id"].asInt(), 32767);
    EXPECT_EQ(idea.maxLoopLength(), 0);
}

TEST(Idea, SavedStatesAreReportedAndRestoredOnActivation)
{
    LoopPool pool;
    Idea idea(&pool);
    auto a = constantLoop(pool, 0.25f, 1000);
    auto b = constantLoop(pool, 0.25f, 3000);
    idea.addLoop(a);
    idea.addLoop(b);
    b->setMute(true, true);
    idea.saveLoopStates();
    EXPECT_EQ(idea.loopStates(), (std::vector<bool>{false, true}));
    EXPECT_EQ(idea.maxLoopLength(), 3000);

    // Another idea sharing the loops changes their mutes; the JSON still shows this idea's states.
    a->setMute(true, true);
    b->setMute(false, true);
    Json::Value json = idea.toJson();
    ASSERT_EQ(json["loops"].size(), 2u);
    EXPECT_FALSE(json["loops"][0]["mute"].asBool());
    EXPECT_TRUE(json["loops"][1]["mute"].asBool());
    EXPECT_EQ(json["loops"][0]["id"].asInt(), a->m_iId);

    idea.activate();
    EXPECT_FALSE(a->isMuted());
    EXPECT_TRUE(b->isMuted());
    // Both changed state, so both ramp (no jump).
    EXPECT_EQ(a->m_pFade->m_state, Fade::FadingIn);
    EXPECT_EQ(b->m_pFade->m_state, Fade::FadingOut);

    // A loop whose saved state equals its mute is left alone.
    auto c = constantLoop(pool, 0.25f, 1000);
    idea.addLoop(c);
    idea.activate();
    EXPECT_EQ(c->m_pFade->m_state, Fade::AtRest);
}

TEST(Idea, RemovedLoopFadesOutOver300Milliseconds)
{
    LoopPool pool;
    Idea idea(&pool);
    auto loop = constantLoop(pool, 0.5f, 44100);
    idea.addLoop(loop);
    std::vector<float> first = render(idea, 512);
    EXPECT_FLOAT_EQ(first[0], 0.5f);

    idea.removeLoop(loop, true);
    EXPECT_EQ(idea.numLoops(), 0);
    EXPECT_EQ(idea.numFadingLoops(), 1);
    EXPECT_EQ(idea.toJson()["loops"].size(), 0u);

    // 300 ms = 13230 frames: gain 1 - k/13230 on frame k, then silence.
    std::vector<float> all;
    for (int i = 0; i < 27; ++i)
    {
        std::vector<float> block = render(idea, 512);
        all.insert(all.end(), block.begin(), block.end());
    }
    const float step = 1.0f / (300.0f * 44.1f);
    EXPECT_NEAR(all[0], 0.5f * (1.0f - step), 1e-5);
    EXPECT_NEAR(all[2 * 6614], 0.5f * (1.0f - 6615 * step), 1e-3);
    EXPECT_GT(all[2 * 13000], 0.0f);
    EXPECT_NEAR(all[2 * 13229], 0.0f, 1e-3);
    // Single-precision steps may need one or two more frames to reach 0.
    for (size_t i = 2 * 13232; i < 2 * 13312; ++i)
        ASSERT_NEAR(all[i], 0.0f, 1e-6) << i;
    EXPECT_EQ(idea.numFadingLoops(), 0);
    // The next buffer no longer mixes it at all (a finished Fade::apply would pass it at full level).
    std::vector<float> after = render(idea, 512);
    for (float v : after)
        ASSERT_EQ(v, 0.0f);
    // Released by the idea: only the pool (and this test) hold it.
    EXPECT_EQ(loop.use_count(), 2);
}

TEST(Idea, DestroyingAnotherIdeasLoopChangesNothingAudible)
{
    LoopPool pool;
    Idea mine(&pool);
    Idea other(&pool);
    auto quiet = constantLoop(pool, 0.0f, 4410);
    auto theirs = constantLoop(pool, 0.5f, 4410);
    mine.addLoop(quiet);
    other.addLoop(theirs);

    Json::Value message =
        parseJson(R"({"loops":[{"id":)" + std::to_string(theirs->m_iId) + R"(,"_destroy":true}]})");
    mine.handleMessage(message);

    EXPECT_EQ(mine.numFadingLoops(), 0);
    EXPECT_EQ(mine.numLoops(), 1);
    EXPECT_TRUE(other.containsLoop(theirs));
    for (float v : render(mine, 1024))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(mine.m_pFade->m_state, Fade::AtRest);
}

TEST(Idea, DestroyElementRemovesAndCollectsOtherElementsSetMute)
{
    LoopPool pool;
    Idea idea(&pool);
    auto keep = constantLoop(pool, 0.5f, 4410);
    auto drop = constantLoop(pool, 0.5f, 4410);
    idea.addLoop(keep);
    idea.addLoop(drop);
    const int dropId = drop->m_iId;
    drop.reset();
    // Something only the pool holds, to see the collection run.
    pool.createLoop();
    EXPECT_EQ(pool.size(), 3u);

    Json::Value message =
        parseJson(R"({"loops":[{"id":)" + std::to_string(keep->m_iId) + R"(,"mute":true},{"id":)" +
                  std::to_string(dropId) + R"(,"_destroy":true},{"id":99999}]})");
    idea.handleMessage(message);
    EXPECT_TRUE(keep->isMuted());
    EXPECT_EQ(keep->m_pFade->m_state, Fade::FadingOut);
    EXPECT_EQ(idea.numLoops(), 1);
    // The orphan went; the removed loop lives on while it fades.
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(idea.numFadingLoops(), 1);
    for (int i = 0; i < 30; ++i)
        render(idea, 512);
    pool.garbageCollect();
    EXPECT_EQ(pool.size(), 1u);
}

TEST(Idea, WrongJsonTypesAreIgnored)
{
    LoopPool pool;
    Idea idea(&pool);
    auto loop = constantLoop(pool, 0.5f, 100);
    idea.addLoop(loop);
    for (const char* text :
         {R"({"name":5,"mute":"yes","loops":{}})", R"({"loops":[5,{"id":"x"},{"id":1.5}]})",
          R"({"loops":[{"id":null,"_destroy":true}]})", R"([1,2])", R"("text")"})
    {
        EXPECT_NO_THROW(idea.handleMessage(parseJson(text))) << text;
    }
    EXPECT_EQ(idea.name(), "A New Idea");
    EXPECT_FALSE(idea.isMuted());
    EXPECT_EQ(idea.numLoops(), 1);

    idea.handleMessage(parseJson(R"({"name":"Chorus","mute":true})"));
    EXPECT_EQ(idea.name(), "Chorus");
    EXPECT_TRUE(idea.isMuted());
}

// An idea without loops holds no mixing buffer (thousands of empty ideas cost little); the first loop
// brings it, so a removal's fade-out never allocates while playing.
TEST(Idea, TheMixingBufferComesWithTheFirstLoop)
{
    LoopPool pool;
    Idea idea(&pool);
    EXPECT_FALSE(idea.hasMixingBuffer());
    EXPECT_EQ(render(idea, 512), std::vector<float>(2 * 512, 0.0f));
    Idea emptyCopy(idea);
    EXPECT_FALSE(emptyCopy.hasMixingBuffer());

    auto loop = constantLoop(pool, 0.5f, 44100);
    idea.addLoop(loop);
    EXPECT_TRUE(idea.hasMixingBuffer());
    Idea copy(idea);
    EXPECT_TRUE(copy.hasMixingBuffer());
    idea.removeLoop(loop, true);
    const std::vector<float> fading = render(idea, 512);
    EXPECT_GT(fading[0], 0.0f);
    EXPECT_EQ(idea.numFadingLoops(), 1);
}

TEST(Idea, CopySharesTheLoops)
{
    LoopPool pool;
    Idea idea(&pool);
    idea.setName("Verse");
    auto a = constantLoop(pool, 0.5f, 100);
    auto b = constantLoop(pool, 0.5f, 100);
    idea.addLoop(a);
    idea.addLoop(b);
    b->setMute(true, true);

    Idea copy(idea);
    EXPECT_EQ(copy.name(), "Verse");
    ASSERT_EQ(copy.numLoops(), 2);
    EXPECT_EQ(copy[0], a);
    EXPECT_EQ(copy[1], b);
    EXPECT_EQ(copy.loopStates(), (std::vector<bool>{false, true}));
    copy.handleMessage(parseJson(R"({"loops":[{"id":)" + std::to_string(a->m_iId) + R"(,"mute":true}]})"));
    EXPECT_TRUE(idea[0]->isMuted());
    EXPECT_EQ(copy.numFadingLoops(), 0);
}

TEST(Idea, PlaysItsLoopsAndLongRequestsInPieces)
{
    LoopPool pool;
    Idea idea(&pool);
    // Many loops: the audio thread's copy of the list has to grow on the adding side.
    for (int i = 0; i < 40; ++i)
        idea.addLoop(constantLoop(pool, 0.01f, 44100));
    std::vector<float> out = render(idea, 20000);
    EXPECT_NEAR(out[0], 0.4f, 1e-4);
    EXPECT_NEAR(out[2 * 19999 + 1], 0.4f, 1e-4);

    // Positions follow the transport in samples.
    idea.setPosition(2 * 44100 + 10);
    EXPECT_EQ(idea[0]->playPosOffset(), 10);
}
