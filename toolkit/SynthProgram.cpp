/*
 * Owns its parameters through raw pointers and keeps each with a single owner across copy, move
 * and replacement. Copying goes through the virtual clone, so a parameter keeps its kind.
 */
#include "SynthProgram.h"

#include <utility>

SynthProgram::SynthProgram(int numParameters) : m_sName("Unnamed Program")
{
    for (int i = 0; i < numParameters; ++i)
        m_vParameters.push_back(new SynthParameter());
}

SynthProgram::SynthProgram(const SynthProgram& other)
{
    copyFrom(other);
}

SynthProgram::SynthProgram(SynthProgram&& other) noexcept
    : m_vParameters(std::move(other.m_vParameters)), m_sName(std::move(other.m_sName))
{
    // The source must end up empty, or both destructors would delete the same parameters.
    other.m_vParameters.clear();
}

SynthProgram& SynthProgram::operator=(const SynthProgram& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

SynthProgram::~SynthProgram()
{
    for (SynthParameter* p : m_vParameters)
        delete p;
}

void SynthProgram::copyFrom(const SynthProgram& other)
{
    if (this == &other)
        return;
    m_sName = other.m_sName;
    std::vector<SynthParameter*> clones;
    clones.reserve(other.m_vParameters.size());
    for (const SynthParameter* p : other.m_vParameters)
        clones.push_back(p ? p->clone() : nullptr);
    // The clones are finished before the old list is touched. After the swap, clones holds the old
    // pointers for deletion.
    m_vParameters.swap(clones);
    for (SynthParameter* p : clones)
        delete p;
}

void SynthProgram::setParameter(int index, SynthParameter* parameter)
{
    if (index < 0 || index >= int(m_vParameters.size()))
    {
        delete parameter;
        return;
    }
    delete m_vParameters[index];
    // Null is accepted and leaves an empty slot, which copyFrom and the destructor both handle.
    m_vParameters[index] = parameter;
}
