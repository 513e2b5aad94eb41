/*
 * Checks parameters, programs and the polynomial shaper with fixed inputs and expected results.
 * Parameter cases come from tables: make() turns a kind name into a concrete object behind a
 * SynthParameter pointer, so setValue() and toString() are reached through the base type.
 * makeProgram() supplies a three-slot program, whose copies are compared by pointer and by value
 * to tell a deep copy from a shared one. Every test builds its own objects, so the tests can run
 * in whatever order.
 */
#include "PolynomialShaper.h"
#include "SynthParameter.h"
#include "SynthProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

TEST(SynthParameterTest, DefaultConstructor)
{
    SynthParameter p;
    EXPECT_EQ(p.getName(), "Unnamed Parameter");
    EXPECT_EQ(p.getUnit(), "");
    EXPECT_EQ(p.m_fMin, 0.0f);
    EXPECT_EQ(p.m_fMax, 1.0f);
    EXPECT_EQ(p.m_fValue, 0.0f);
}

TEST(SynthParameterTest, ConstructorKeepsDefaultUnclamped)
{
    // The constructor stores 5 although the range is 0 to 1. The range takes effect once
    // setValue() runs, which brings the same 5 down to 1.
    SynthParameter p("x", "u", 0.0f, 1.0f, 5.0f);
    EXPECT_EQ(p.m_fValue, 5.0f);
    p.setValue(p.m_fValue);
    EXPECT_EQ(p.m_fValue, 1.0f);
}

struct SetCase
{
    const char* kind;
    float min, max, input, expected;
};

// The start value is min, so a setValue() that did nothing shows up wherever the expected value is
// not min. A kind that matches none of the four tests gives a beats parameter, which is how
// "beats" is reached.
std::unique_ptr<SynthParameter> make(const std::string& kind, float min, float max, const char* unit = "")
{
    if (kind == "plain")
        return std::make_unique<SynthParameter>("p", unit, min, max, min);
    if (kind == "percent")
        return std::make_unique<PercentSynthParameter>("p", unit, min, max, min);
    if (kind == "integer")
        return std::make_unique<IntegerSynthParameter>("p", unit, min, max, min);
    if (kind == "wave")
        return std::make_unique<WaveSynthParameter>("p", unit, min, max, min);
    return std::make_unique<BeatsSynthParameter>("p", unit, min, max, min);
}

TEST(SynthParameterTest, SetValueClampsAndFloors)
{
    // The whole-number kinds floor toward minus infinity, not toward zero: -2.5 gives -3 and -4.2
    // gives -5. NAN, which no comparison can place in the range, has to end at the minimum.
    const SetCase cases[] = {
        {"plain", -1, 1, -2, -1},       {"plain", -1, 1, 2, 1},        {"plain", -1, 1, 1, 1},
        {"plain", -1, 1, 0.25f, 0.25f}, {"percent", 0, 1, 1.5f, 1},    {"percent", 0, 1, 0.3f, 0.3f},
        {"integer", 0, 100, 34.5f, 34}, {"integer", 0, 100, -0.5f, 0}, {"integer", 0, 100, 100, 100},
        {"integer", 0, 100, 150, 100},  {"integer", -3, 3, -2.5f, -3}, {"wave", 0, 4, 3.99f, 3},
        {"beats", -5, 5, -4.2f, -5},    {"beats", -5, 5, 4.999f, 4},   {"plain", 0, 1, NAN, 0},
        {"integer", 0, 8, NAN, 0},
    };
    for (const SetCase& c : cases)
    {
        auto p = make(c.kind, c.min, c.max);
        p->setValue(c.input);
        EXPECT_EQ(p->m_fValue, c.expected) << c.kind << " " << c.input;
    }
}

TEST(SynthParameterTest, NormalizedPositionIsComputedInDoubleThenFloored)
{
    IntegerSynthParameter shift("Mode Shift", "osc", -3, 3, 0);
    // A position p maps to min + p * (max - min) before the floor: 0.333333 * 6 - 3 is -1.000002,
    // so -2. Rounding to the nearest whole number would give -1 there.
    const double positions[] = {0.333333, 0.166667, 0.666667, 0.833333, 0.0, 1.0, 0.5};
    const float expected[] = {-2, -2, 1, 1, -3, 3, 0};
    for (int i = 0; i < 7; ++i)
    {
        shift.setNormalizedValue(positions[i]);
        EXPECT_EQ(shift.m_fValue, expected[i]) << positions[i];
    }
    IntegerSynthParameter crush("Crush", "bits", 0, 8, 0);
    // 0.499992 * 8 is 3.999936, so the floor is 3; rounding to 4 on the way would fail here.
    crush.setNormalizedValue(0.499992);
    EXPECT_EQ(crush.m_fValue, 3.0f);
    SynthParameter plain("Falloff", "", -3, 0, -1);
    plain.setNormalizedValue(0.5);
    EXPECT_EQ(plain.m_fValue, -1.5f);
    EXPECT_FLOAT_EQ(plain.normalizedValue(), 0.5f);
}

TEST(SynthParameterTest, NormalizeFunctionsOfTheKinds)
{
    SynthParameter plain;
    IntegerSynthParameter whole("i", "", 0, 10, 0);
    EXPECT_FLOAT_EQ(plain.m_pFromNormalized(0, 10, 0.35f), 3.5f);
    EXPECT_FLOAT_EQ(whole.m_pFromNormalized(0, 10, 0.35f), 3.0f);
    // The value is floored before the division: 3.7 becomes 3, hence 0.3, where the plain kind
    // below gives 0.37.
    EXPECT_FLOAT_EQ(whole.m_pToNormalized(0, 10, 3.7f), 0.3f);
    EXPECT_FLOAT_EQ(plain.m_pToNormalized(0, 10, 3.7f), 0.37f);
}

struct TextCase
{
    const char* kind;
    const char* unit;
    float min, max, value;
    const char* text;
};

TEST(SynthParameterTest, DisplayTexts)
{
    // -0.125 is exact in binary and lies midway between two results, so it goes to the even digit,
    // -0.12. The space before the unit stays when the unit is empty. Beats are powers of two: 5
    // gives 32, -3 gives 1/8. The ranges 0 to 9 and -1 to 4 let wave values 5 and -1 past the
    // clamp, to show that a value without a name gives empty text.
    const TextCase cases[] = {
        {"plain", "s", 0, 1, 0.5f, "0.50 s"},
        {"plain", "", -1, 1, -0.125f, "-0.12 "},
        {"percent", "%", 0, 1, 0.7f, "70%"},
        {"percent", "%", 0, 1, 0.0f, " 0%"},
        {"percent", "%", 0, 1, 1.0f, "100%"},
        {"integer", "osc", 0, 100, 20, "20 osc"},
        {"integer", "", 0, 4, 3, "3 "},
        {"wave", "", 0, 4, 0, "Sine"},
        {"wave", "", 0, 4, 1, "Square"},
        {"wave", "", 0, 4, 2, "Saw"},
        {"wave", "", 0, 4, 3, "Poly"},
        {"wave", "", 0, 4, 4, "Son of Poly"},
        {"wave", "", 0, 9, 5, ""},
        {"wave", "", -1, 4, -1, ""},
        {"beats", "beats", -5, 5, 0, "1 beats"},
        {"beats", "beats", -5, 5, 1, "2 beats"},
        {"beats", "beats", -5, 5, 5, "32 beats"},
        {"beats", "beats", -5, 5, -3, "1/8 beats"},
        {"beats", "beats", -5, 5, -5, "1/32 beats"},
    };
    for (const TextCase& c : cases)
    {
        auto p = make(c.kind, c.min, c.max, c.unit);
        p->setValue(c.value);
        EXPECT_EQ(p->toString(), c.text) << c.kind << " " << c.value;
    }
}

TEST(SynthParameterTest, CloneKeepsKindAndFields)
{
    WaveSynthParameter wave("Wave", "w", 0, 4, 2);
    // The caller owns the raw pointer from clone(), so it goes straight into a unique_ptr.
    std::unique_ptr<SynthParameter> copy(wave.clone());
    EXPECT_EQ(copy->toString(), "Saw");
    copy->setValue(3.7f); // still floors: the kind survived the copy
    EXPECT_EQ(copy->m_fValue, 3.0f);
    EXPECT_EQ(copy->getName(), "Wave");
    EXPECT_EQ(copy->getUnit(), "w");
    EXPECT_EQ(copy->m_fDefault, 2.0f);
    EXPECT_EQ(wave.m_fValue, 2.0f);
    BeatsSynthParameter beats("b", "beats", -5, 5, -2);
    std::unique_ptr<SynthParameter> beatsCopy(beats.clone());
    EXPECT_EQ(beatsCopy->toString(), "1/4 beats");
    PercentSynthParameter percent("p", "%", 0, 1, 0.25f);
    std::unique_ptr<SynthParameter> percentCopy(percent.clone());
    EXPECT_EQ(percentCopy->toString(), "25%");
}

namespace
{
// Slot 2 is left untouched. The new objects are not kept here, so it falls to the program to own
// them.
SynthProgram makeProgram()
{
    SynthProgram p(3);
    p.setName("A");
    p.setParameter(0, new IntegerSynthParameter("i", "osc", 0, 10, 4));
    p.setParameter(1, new PercentSynthParameter("p", "%", 0, 1, 0.5f));
    return p;
}
} // namespace

TEST(SynthProgramTest, ConstructionAndPlaceholders)
{
    SynthProgram p(2);
    EXPECT_EQ(p.getName(), "Unnamed Program");
    ASSERT_EQ(p.getParameters().size(), 2u);
    EXPECT_EQ(p.getParameters()[0]->getName(), "Unnamed Parameter");
    EXPECT_TRUE(SynthProgram(0).getParameters().empty());
    // A negative count means no parameters; converted to an unsigned size it would be huge.
    EXPECT_TRUE(SynthProgram(-3).getParameters().empty());
}

TEST(SynthProgramTest, CopiesAreDeep)
{
    SynthProgram a = makeProgram();
    SynthProgram b(a);
    // Starts with one parameter, so the assignment has to change the length of the list too.
    SynthProgram c(1);
    c = a;
    for (SynthProgram* copy : {&b, &c})
    {
        EXPECT_EQ(copy->getName(), "A");
        ASSERT_EQ(copy->getParameters().size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(copy->getParameters()[i], a.getParameters()[i]);
        copy->getParameters()[0]->setValue(7.9f);
        EXPECT_EQ(copy->getParameters()[0]->m_fValue, 7.0f);
        EXPECT_EQ(copy->getParameters()[1]->toString(), "50%");
    }
    EXPECT_EQ(a.getParameters()[0]->m_fValue, 4.0f);
    b.setName("B");
    EXPECT_EQ(a.getName(), "A");
}

TEST(SynthProgramTest, SelfAssignmentKeepsProgram)
{
    SynthProgram a = makeProgram();
    // Self-assignment must leave this very object in place: freeing the old list before copying
    // would leave nothing to copy from.
    SynthParameter* first = a.getParameters()[0];
    SynthProgram& alias = a;
    a = alias;
    a.copyFrom(alias);
    EXPECT_EQ(a.getParameters()[0], first);
    EXPECT_EQ(a.getParameters()[0]->m_fValue, 4.0f);
    EXPECT_EQ(a.getName(), "A");
}

TEST(SynthProgramTest, CopyFromReplacesList)
{
    SynthProgram a = makeProgram();
    SynthProgram b(7);
    b.copyFrom(a);
    EXPECT_EQ(b.getParameters().size(), 3u);
    EXPECT_EQ(b.getParameters()[0]->toString(), "4 osc");
}

TEST(PolynomialShaperTest, FreshShaperIsIdentity)
{
    PolynomialShaper s(16);
    for (float x : {-2.0f, -0.5f, 0.0f, 0.3f, 1.0f})
        EXPECT_FLOAT_EQ(s.evaluate(x), x);
    // Order 0 has room for the constant term alone, and that starts at 0, so there is no x term to
    // form an identity.
    PolynomialShaper constant(0);
    EXPECT_EQ(constant.evaluate(3.0f), 0.0f);
}

struct ShaperCase
{
    unsigned type;
    int order;
    std::vector<int> indices;
    float value;
};

TEST(PolynomialShaperTest, Types)
{
    // Terms above the order are dropped and the rest keep their weight: type 1 at order 5 loses
    // powers 8 and 13 but stays at 0.25. Types 0 and 7 give the identity.
    const ShaperCase cases[] = {
        {1, 16, {1, 2, 8, 13}, 0.25f},
        {1, 5, {1, 2}, 0.25f},
        {2, 16, {1, 4, 5, 6, 10}, 0.2f},
        {3, 16, {1, 3, 9, 10}, 0.25f},
        {4, 16, {1, 2, 9, 12, 13}, 0.2f},
        {4, 12, {1, 2, 9, 12}, 0.2f},
        {0, 16, {1}, 1.0f},
        {7, 16, {1}, 1.0f},
    };
    for (const ShaperCase& c : cases)
    {
        PolynomialShaper s(c.order);
        s.setType(3); // whatever was there before is cleared
        s.setType(c.type);
        for (int i = 0; i <= c.order; ++i)
        {
            const bool set = std::find(c.indices.begin(), c.indices.end(), i) != c.indices.end();
            EXPECT_EQ(s.coefficient(i), set ? c.value : 0.0f) << "type " << c.type << " c" << i;
        }
    }
}

TEST(PolynomialShaperTest, EvaluateByHorner)
{
    PolynomialShaper s(3);
    s.setCoefficient(0, 1.0f);
    s.setCoefficient(1, -2.0f);
    s.setCoefficient(3, 0.5f);
    // The index comes back even when nothing was stored, so the return value does not tell success
    // from failure.
    EXPECT_EQ(s.setCoefficient(4, 9.0f), 4); // ignored
    EXPECT_EQ(s.setCoefficient(-1, 9.0f), -1);
    // From the highest term down: ((0.5 * 2 + 0) * 2 - 2) * 2 + 1 = 1.
    EXPECT_FLOAT_EQ(s.evaluate(2.0f), 1.0f - 4.0f + 4.0f);
    PolynomialShaper t(16);
    t.setType(1);
    const float x = 0.9f;
    EXPECT_NEAR(t.evaluate(x), 0.25f * (x + x * x + std::pow(x, 8) + std::pow(x, 13)), 1e-6);
}
