// A polynomial of fixed order with a few built-in coefficient sets.
#pragma once

class PolynomialShaper
{
public:
    explicit PolynomialShaper(int order);
    ~PolynomialShaper();
    PolynomialShaper(const PolynomialShaper&) = delete;
    PolynomialShaper& operator=(const PolynomialShaper&) = delete;

    int setCoefficient(int index, float value);
    void setType(unsigned type);
    float evaluate(float x) const;

    int order() const { return m_iOrder; }
    float coefficient(int index) const;

private:
    float* m_pCoefficients;
    int m_iOrder;
};
