/*
 * Follows a loop through the pool: created under a drawn id, looked up by that id, and dropped
 * once nobody outside the pool holds it. The two id tests seed std::rand before creating loops, so
 * their draws repeat from run to run. What the pool prints is captured and compared, so the
 * wording of those lines is part of what is tested.
 */
#include "Loop.h"
#include "LoopPool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

TEST(LoopPool, IdsAreUniqueAndFoundAgain)
{
    LoopPool pool;
    std::set<int> ids;
    std::srand(7);
    for (int i = 0; i < 300; ++i)
    {
        std::shared_ptr<Loop> loop = pool.createLoop();
        EXPECT_GE(loop->m_iId, 0);
        EXPECT_LE(loop->m_iId, 32767);
        EXPECT_TRUE(ids.insert(loop->m_iId).second) << "id " << loop->m_iId << " handed out twice";
        EXPECT_EQ(pool.getLoop(loop->m_iId), loop);
    }
    EXPECT_EQ(pool.size(), 300u);
}

TEST(LoopPool, ADuplicateDrawGetsAnotherIdAndReportsIt)
{
    LoopPool pool;
    std::srand(42);
    std::shared_ptr<Loop> first = pool.createLoop();
    // The same seed makes the second draw repeat the first, so the collision is certain instead of
    // a matter of luck.
    std::srand(42);
    ::testing::internal::CaptureStderr();
    std::shared_ptr<Loop> second = pool.createLoop();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(first->m_iId, second->m_iId);
    EXPECT_NE(log.find("Duplicate loop id detected! New ID: " + std::to_string(second->m_iId)),
              std::string::npos);
    EXPECT_NE(log.find("Contents of LoopPool:\n\t" + std::to_string(first->m_iId)), std::string::npos);
    EXPECT_EQ(second->toJson()["id"].asInt(), second->m_iId);
    EXPECT_EQ(pool.getLoop(second->m_iId), second);
    EXPECT_EQ(pool.getLoop(first->m_iId), first);
}

TEST(LoopPool, UnknownIdGivesAnEmptyPointerAndAnErrorLine)
{
    LoopPool pool;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pool.getLoop(123), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to find loop with loop id 123 in pool.\n");
}

TEST(LoopPool, GarbageCollectionDropsOnlyLoopsNobodyElseHolds)
{
    LoopPool pool;
    ::testing::internal::CaptureStdout();
    pool.garbageCollect();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Running garbage collection...\nNumber of loops in pool: 0\n");

    // The returned shared_ptr dies with this statement and a weak_ptr owns nothing, which leaves
    // the pool as the only holder.
    std::weak_ptr<Loop> a = pool.createLoop();
    std::weak_ptr<Loop> b = pool.createLoop();
    std::shared_ptr<Loop> kept = pool.createLoop();
    // The temporary owner from lock() is gone before the collection runs. The id is saved now
    // because the loop will not be there to ask.
    const int idA = a.lock()->m_iId;
    ::testing::internal::CaptureStdout();
    pool.garbageCollect();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.getLoop(kept->m_iId), kept);
    EXPECT_NE(log.find("Number of loops in pool: 3"), std::string::npos);
    EXPECT_NE(log.find("erasing " + std::to_string(idA)), std::string::npos);

    // Released later, it goes at the next collection.
    std::weak_ptr<Loop> k = kept;
    kept.reset();
    // The pool's own reference keeps the loop alive until a collection runs.
    EXPECT_FALSE(k.expired());
    pool.garbageCollect();
    EXPECT_TRUE(k.expired());
    EXPECT_EQ(pool.size(), 0u);
}
