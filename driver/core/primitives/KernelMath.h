// Sine and cosine for kernel code (filter design, test tones), which has no C library maths: range reduction to
// [-pi/4, pi/4] and Taylor polynomials, accurate to double rounding. IRQL: any (no state).
#pragma once

double KxSine(double x);
double KxCosine(double x);
