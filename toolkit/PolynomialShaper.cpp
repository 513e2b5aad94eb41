/*
 * Shapes a sample with a polynomial whose coefficient i multiplies x to the power i, starting as
 * the identity when the order allows it. setType replaces all coefficients with a preset, and
 * evaluate reads them.
 */
#include "PolynomialShaper.h"

#include <initializer_list>

PolynomialShaper::PolynomialShaper(int order) : m_pCoefficients(nullptr), m_iOrder(order < 0 ? 0 : order)
{
    m_pCoefficients = new float[m_iOrder + 1]();
    if (m_iOrder > 0)
        m_pCoefficients[1] = 1.0f;
}

PolynomialShaper::~PolynomialShaper()
{
    delete[] m_pCoefficients;
}

int PolynomialShaper::setCoefficient(int index, float value)
{
    if (index >= 0 && index <= m_iOrder)
        m_pCoefficients[index] = value;
    return index;
}

float PolynomialShaper::coefficient(int index) const
{
    return index >= 0 && index <= m_iOrder ? m_pCoefficients[index] : 0.0f;
}

void PolynomialShaper::setType(unsigned type)
{
    for (int i = 0; i <= m_iOrder; ++i)
        m_pCoefficients[i] = 0.0f;
    switch (type)
    {
    case 1:
        // The weights in each preset add up to 1, so an input of 1 gives about 1. Powers above
        // m_iOrder are dropped by setCoefficient, which lowers that sum.
        for (int i : {1, 2, 8, 13})
            setCoefficient(i, 0.25f);
        break;
    case 2:
        for (int i : {1, 4, 5, 6, 10})
            setCoefficient(i, 0.2f);
        break;
    case 3:
        for (int i : {1, 3, 9, 10})
            setCoefficient(i, 0.25f);
        break;
    case 4:
        for (int i : {1, 2, 9, 12, 13})
            setCoefficient(i, 0.2f);
        break;
    default:
        setCoefficient(1, 1.0f);
        break;
    }
}

float PolynomialShaper::evaluate(float x) const
{
    float sum = 0.0f;
    // Works from the highest power down, without computing powers: coefficients 0, 0.5, 0.5 at x =
    // 0.5 give 0.5, 0.75, then 0.375.
    for (int i = m_iOrder; i >= 0; --i)
        sum = sum * x + m_pCoefficients[i];
    return sum;
}
