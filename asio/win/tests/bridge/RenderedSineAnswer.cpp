#include "RenderedSineAnswer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "AsioBridgeFixture.h"

std::vector<ChannelFit> ParseFits(const std::string& answer) {
    std::vector<ChannelFit> fits;
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("channel ", 0) != 0)
            continue;
        ChannelFit fit;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word == "frequency") {
                words >> fit.frequency;
            } else if (word == "amplitude") {
                words >> fit.amplitude;
            } else if (word == "snr") {
                words >> fit.snr;
            } else if (word == "windows") {
                for (std::string value; std::getline(words >> std::ws, value, ',');)
                    fit.windows.push_back(std::strtod(value.c_str(), nullptr));
            }
        }
        fits.push_back(fit);
    }
    return fits;
}

long SinkNumber(const std::string& answer, const char* label) {
    return ReportNumber(answer, std::string(" ") + label + " ");
}

bool BusOnTime(const std::string& answer) {
    return SinkNumber(answer, "late") == 0 && SinkNumber(answer, "gaps") == 0;
}

bool AtMostOneDropout(const std::vector<double>& windows, double minSnr, std::string* which) {
    std::vector<size_t> low;
    for (size_t w = 0; w < windows.size(); ++w)
        if (windows[w] < minSnr)
            low.push_back(w);
    for (size_t w : low)
        *which += std::to_string(w) + " ";
    return low.empty() || (low.size() <= 3 && low.back() - low.front() == low.size() - 1);
}

void ExpectSineReceived(const std::string& answer, double frequency, double amplitude,
                        double minSnr, size_t minimumWindows) {
    const std::vector<ChannelFit> fits = ParseFits(answer);
    ASSERT_EQ(fits.size(), 2u) << answer;
    for (const ChannelFit& fit : fits) {
        EXPECT_NEAR(fit.frequency, frequency, 1.0) << answer;
        EXPECT_NEAR(fit.amplitude, amplitude, 0.005) << answer;
        EXPECT_GE(fit.windows.size(), minimumWindows) << answer;
        std::string low;
        EXPECT_TRUE(AtMostOneDropout(fit.windows, minSnr, &low)) << "windows " << low << answer;
        if (!low.empty())
            std::printf("a dropout in windows %s(SNR below %.0f dB)\n", low.c_str(), minSnr);
    }
}
