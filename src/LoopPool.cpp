/*
 * Files new loops under distinct ids, finds them again by id and discards those with no outside
 * holder. createLoop enters a loop in the map that getLoop searches, and garbageCollect goes by
 * the reference counts to decide which entries may go. A loop for which no free id is left is
 * returned without being entered, so getLoop does not return it.
 */
#include "LoopPool.h"

#include "Loop.h"
#include "Platform.h"

#include <iostream>

std::shared_ptr<Loop> LoopPool::createLoop()
{
    std::shared_ptr<Loop> loop = std::make_shared<Loop>();
    if (m_loops.count(loop->m_iId) != 0)
    {
        int id = loop->m_iId;
        // Random draws first; a nearly full id space is searched in order so this always ends.
        for (int tries = 0; tries < 1000 && m_loops.count(id) != 0; ++tries)
            id = tonkRandomId();
        for (int candidate = 0; candidate <= 0x7FFF && m_loops.count(id) != 0; ++candidate)
            id = candidate;
        if (m_loops.count(id) != 0)
        {
            std::cerr << "LoopPool is full, the new loop is not pooled." << std::endl;
            return loop;
        }
        loop->m_iId = id;
        std::cerr << "Duplicate loop id detected! New ID: " << id << std::endl;
        std::cerr << "Contents of LoopPool:" << std::endl;
        for (const auto& entry : m_loops)
            std::cerr << "\t" << entry.first << std::endl;
    }
    m_loops[loop->m_iId] = loop;
    return loop;
}

std::shared_ptr<Loop> LoopPool::getLoop(int id)
{
    auto it = m_loops.find(id);
    if (it == m_loops.end())
    {
        std::cerr << "Failed to find loop with loop id " << id << " in pool." << std::endl;
        return std::shared_ptr<Loop>();
    }
    return it->second;
}

void LoopPool::garbageCollect()
{
    std::cout << "Running garbage collection..." << std::endl;
    std::cout << "Number of loops in pool: " << m_loops.size() << std::endl;
    for (auto it = m_loops.begin(); it != m_loops.end();)
    {
        std::shared_ptr<Loop> held = it->second;
        // Two owners are the map and held, so nobody outside has the loop. Held keeps it alive
        // through the erase, which puts its destructor after the map has been updated.
        if (held.use_count() == 2)
        {
            const int id = it->first;
            it = m_loops.erase(it);
            std::cout << "erasing " << id << std::endl;
            // The loop is destroyed here, when the last pointer goes.
            held.reset();
            continue;
        }
        ++it;
    }
}
