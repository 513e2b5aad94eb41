// Several threads post into a small ring while the reader takes messages out: every message that was
// not counted as dropped arrives whole, and each thread's messages keep their order.
#include "JsMessageRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(JsMessageRingThreads, ConcurrentPostersKeepTheirOrderAndLoseOnlyWhatIsCounted)
{
    JsMessageRing ring(64, 16 * 1024);
    const int producers = 4;
    const int perProducer = 3000;
    std::atomic<int> accepted{0};
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&, p]
            {
                for (int i = 0; i < perProducer; ++i)
                {
                    // Sizes from one slot to several, so messages straddle slots and the wrap.
                    std::string text = std::to_string(p) + ":" + std::to_string(i) + ":";
                    text.append(static_cast<size_t>((i * 337) % 5000), static_cast<char>('a' + p));
                    if (ring.push(text.data(), text.size()))
                        accepted.fetch_add(1);
                }
                running.fetch_sub(1);
            });
    std::vector<int> next(producers, 0);
    int received = 0;
    std::string message;
    for (;;)
    {
        // Read before the pop: once every poster is done, an empty ring stays empty.
        const bool done = running.load() == 0;
        if (!ring.pop(message))
        {
            if (done)
                break;
            std::this_thread::yield();
            continue;
        }
        ++received;
        const size_t first = message.find(':');
        const size_t second = message.find(':', first + 1);
        ASSERT_NE(second, std::string::npos) << message.substr(0, 40);
        const int p = std::stoi(message.substr(0, first));
        const int i = std::stoi(message.substr(first + 1, second - first - 1));
        ASSERT_GE(i, next[p]) << "producer " << p << " out of order";
        next[p] = i + 1;
        ASSERT_EQ(message.size() - second - 1, static_cast<size_t>((i * 337) % 5000));
        ASSERT_EQ(message.find_first_not_of(static_cast<char>('a' + p), second + 1), std::string::npos);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(received, accepted.load());
    EXPECT_EQ(static_cast<uint64_t>(received) + ring.takeOverflowed(),
              static_cast<uint64_t>(producers * perProducer));
    EXPECT_GT(received, 0);
}
