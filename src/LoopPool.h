// Creates every loop and owns it until nothing else holds it. GUI thread only; no lock of its own.
#pragma once

#include <map>
#include <memory>

class Loop;

class LoopPool
{
public:
    LoopPool() = default;
    ~LoopPool() = default;
    LoopPool(const LoopPool&) = delete;
    LoopPool& operator=(const LoopPool&) = delete;

    // A new loop under an id that no other loop of the pool has.
    std::shared_ptr<Loop> createLoop();
    // Empty when no loop has that id.
    std::shared_ptr<Loop> getLoop(int id);
    // Drops the loops that only the pool holds.
    void garbageCollect();

    size_t size() const { return m_loops.size(); }

private:
    std::map<int, std::shared_ptr<Loop>> m_loops;
};
