#include "primitives/KernelMath.h"

namespace {

// pi/2 in two parts, so that x - k * pi/2 keeps its low bits for moderate k.
constexpr double kHalfPiHigh = 1.57079632673412561417e+00;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;

// sin(r) and cos(r) for |r| <= pi/4: Taylor series to the r^17 and r^18 terms.
double SineNear(double r) {
    const double r2 = r * r;
    double term = r, sum = r;
    for (int n = 1; n <= 8; ++n) {
        term *= -r2 / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

double CosineNear(double r) {
    const double r2 = r * r;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 9; ++n) {
        term *= -r2 / ((2.0 * n - 1.0) * (2.0 * n));
        sum += term;
    }
    return sum;
}

// The quadrant of x (x = k * pi/2 + r) and the reduced argument r.
long long Reduce(double x, double* r) {
    double scaled = x * kTwoOverPi;
    long long k = static_cast<long long>(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
    *r = (x - static_cast<double>(k) * kHalfPiHigh) - static_cast<double>(k) * kHalfPiLow;
    return k;
}

double FromQuadrant(long long quadrant, double r) {
    switch (quadrant & 3) {
    case 0: return SineNear(r);
    case 1: return CosineNear(r);
    case 2: return -SineNear(r);
    default: return -CosineNear(r);
    }
}

} // namespace

double KxSine(double x) {
    double r;
    long long k = Reduce(x, &r);
    return FromQuadrant(k, r);
}

double KxCosine(double x) {
    double r;
    long long k = Reduce(x, &r);
    return FromQuadrant(k + 1, r);
}
