// The converter's low-pass prototype computed afresh in double precision from
// its definition (windowed sinc, Blackman window, taps summing to 36), and the
// response that a tone sees through the converter: the prototype at 36 times
// the input rate, followed by the linear interpolation between its phases.
#pragma once

#include <vector>

namespace srctest {

// 1296 taps, tap index 36 x j + phase.
std::vector<double> ReferencePrototype(double inputRate, double outputRate);

// Gain in dB of a tone of frequencyHz through a converter with this prototype.
double ReferenceToneGainDb(const std::vector<double>& taps, double inputRate, double frequencyHz);

} // namespace srctest
