// A named, ordered set of synthesizer parameters. Copies are deep: every program owns its parameters.
#pragma once

#include "SynthParameter.h"

#include <string>
#include <vector>

class SynthProgram
{
public:
    explicit SynthProgram(int numParameters);
    SynthProgram(const SynthProgram& other);
    SynthProgram(SynthProgram&& other) noexcept;
    SynthProgram& operator=(const SynthProgram& other);
    ~SynthProgram();

    void copyFrom(const SynthProgram& other);

    std::string getName() const { return m_sName; }
    void setName(const std::string& name) { m_sName = name; }

    // Callers read and set values through the list. A parameter put into a slot directly replaces
    // one the program owns; use setParameter so the old one is deleted.
    std::vector<SynthParameter*>& getParameters() { return m_vParameters; }
    const std::vector<SynthParameter*>& getParameters() const { return m_vParameters; }

    // Takes ownership of parameter and deletes what the slot held. An index outside the list is ignored
    // (and the parameter deleted, since nobody else owns it).
    void setParameter(int index, SynthParameter* parameter);

private:
    std::vector<SynthParameter*> m_vParameters;
    std::string m_sName;
};
