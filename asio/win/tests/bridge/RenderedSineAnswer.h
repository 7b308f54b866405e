// The device server's answer to "rendered N sine F": the sine fitted to what the served
// device received, per channel and for each second, and the sink's counts.
#pragma once

#include <string>
#include <vector>

struct ChannelFit {
    double frequency = 0, amplitude = 0, snr = 0;
    std::vector<double> windows; // SNR of each second, from every half second
};

std::vector<ChannelFit> ParseFits(const std::string& answer);
// The number after label in the sink line; -1 when missing.
long SinkNumber(const std::string& answer, const char* label);
// Whether the bus served every interval on time: no transfer started late, no OUT interval
// of a stream skipped.
bool BusOnTime(const std::string& answer);
// Windows below minSnr: none, or those of one short dropout (the host's timer under Wine
// can run late on a loaded machine, and the driver then plays what the ring held): at most
// three windows, one after the other. which: the low windows' numbers.
bool AtMostOneDropout(const std::vector<double>& windows, double minSnr, std::string* which);
// Both channels carry the sine of the amplitude (of full scale) at frequency, with at most
// one dropout below minSnr, over at least minimumWindows windows; checked with gtest.
void ExpectSineReceived(const std::string& answer, double frequency, double amplitude,
                        double minSnr, size_t minimumWindows);
