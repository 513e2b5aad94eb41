/*
 * Checks that a relay forwards messages to the attached bridge and that no call reaches the bridge
 * once detach() has returned. Three threads post through the relay while the main thread detaches,
 * and the target counts its calls in atomics. A late call would in practice land on a destroyed
 * object, so the target's flag stands for that moment.
 */
#include "BridgeRelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A bridge that must not be called once it is gone: it counts calls made after detach returned.
class GoingBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string) override { note(); }
    void postToJs(std::string) override { note(); }
    void postToJs(const char*, size_t) override { note(); }
    void note()
    {
        // The call is counted before the flag is read, so a late call shows in the total as well.
        calls.fetch_add(1);
        if (gone.load())
            callsAfterGone.fetch_add(1);
    }
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterGone{0};
};
} // namespace

// Posts from several threads while the target is detached: after detach returns, nothing reaches it.
TEST(BridgeRelay, NoCallReachesATargetAfterDetach)
{
    for (int round = 0; round < 20; ++round)
    {
        BridgeRelay relay;
        GoingBridge target;
        relay.attach(&target);
        std::atomic<bool> stop{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t)
            posters.emplace_back(
                [&, t]()
                {
                    const char text[] = "{ \"level\" : 1 }";
                    while (!stop.load())
                    {
                        // One thread uses the pointer and length overload and the others the
                        // string one, so both paths race with detach(). The length leaves out the
                        // terminating zero.
                        if (t == 0)
                            relay.postToJs(text, sizeof(text) - 1);
                        else
                            relay.postToJs(std::string(text));
                    }
                });
        // Waits until posts are really flowing, so that detach() meets calls in progress.
        while (target.calls.load() < 50)
            std::this_thread::yield();
        relay.detach();
        // Set only after detach() has returned; a call that finishes during detach() is allowed.
        target.gone = true;
        const int before = target.calls.load();
        for (int i = 0; i < 1000; ++i)
            relay.postToJs(std::string("late"));
        // The threads hold references to the locals of this round, so they must be joined before
        // the round ends.
        stop = true;
        for (std::thread& poster : posters)
            poster.join();
        EXPECT_EQ(target.callsAfterGone.load(), 0) << round;
        EXPECT_EQ(target.calls.load(), before) << round;
        EXPECT_EQ(relay.target(), nullptr);
    }
}

TEST(BridgeRelay, PassesEveryKindOfMessageWhileAttached)
{
    BridgeRelay relay;
    // With no target the message is dropped and not queued, which is why the count below is 3 and
    // not 4.
    relay.sendToJs("dropped before attach");
    GoingBridge target;
    relay.attach(&target);
    relay.sendToJs("a");
    relay.postToJs(std::string("b"));
    relay.postToJs("c", 1);
    EXPECT_EQ(target.calls.load(), 3);
    EXPECT_EQ(&pageRelay(), &pageRelay());
}
