/*
 * Checks what DebugPrint and DebugPrintEx really output by catching the text with a
 * DebugOutputCapture. Each test creates the capture before its first print and compares the full
 * list of texts, so missing, extra or split output fails as well as wrong words.
 */
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DebugOutputCapture.h"
#include "kxutil/KxDebugPrint.h"

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

TEST(DebugPrint, PassesAFormatWithoutConversionsUnchanged)
{
    DebugOutputCapture capture;
    DebugPrint("Conduix: no device configuration\n");
    EXPECT_THAT(capture.Texts(), ElementsAre("Conduix: no device configuration\n"));
}

TEST(DebugPrint, FormatsLikePrintf)
{
    DebugOutputCapture capture;
    DebugPrint("pid 0x%04X, %d pipes, %s, %lld bytes", 0xA361u, 3, "open", 1234567890123LL);
    EXPECT_THAT(capture.Texts(), ElementsAre("pid 0xA361, 3 pipes, open, 1234567890123 bytes"));
}

TEST(DebugPrint, OutputsTheLongestTextWhole)
{
    // One byte of the area goes to the terminator. The marks at both ends show a loss on either
    // side.
    std::string text(kKxDebugAreaSize - 1, 'x');
    text.front() = '<';
    text.back() = '>';
    DebugOutputCapture capture;
    DebugPrint("%s", text.c_str());
    EXPECT_THAT(capture.Texts(), ElementsAre(text));
}

TEST(DebugPrint, CutsALongerTextToTheArea)
{
    std::string text(3 * kKxDebugAreaSize, 'y');
    DebugOutputCapture capture;
    DebugPrint("%s and more", text.c_str());
    // The cut falls inside the run of y, so the words after the conversion vanish too.
    EXPECT_THAT(capture.Texts(), ElementsAre(text.substr(0, kKxDebugAreaSize - 1)));
}

TEST(DebugPrint, IgnoresANullFormat)
{
    DebugOutputCapture capture;
    DebugPrint(nullptr);
    // A first argument of 0 does not silence the call, so the silence here comes from the null
    // format.
    DebugPrintEx(0, nullptr);
    EXPECT_TRUE(capture.Texts().empty());
}

TEST(DebugPrintEx, QuietWritesNothing)
{
    DebugOutputCapture capture;
    // Any nonzero first argument tried here silences the call, 1 as well as 0xFF; only the 0 call
    // appears.
    DebugPrintEx(1, "hidden %d", 1);
    DebugPrintEx(0xFF, "hidden");
    DebugPrintEx(0, "shown %d", 2);
    EXPECT_THAT(capture.Texts(), ElementsAre("shown 2"));
}

TEST(DebugPrint, ConcurrentCallsEachOutputOneWholeText)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            // Each thread has its own letter and length (500, 597, 694 and 791 repeats), so a text
            // mixed from two calls matches no entry.
            expected.push_back("thread " + std::to_string(t) + " message " + std::to_string(i) + " " +
                               std::string(500 + 97 * t, static_cast<char>('a' + t)));
        }
    }
    DebugOutputCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &expected] {
            for (int i = 0; i < kPerThread; ++i) {
                // The list is complete before the threads start and is only read here, so it needs
                // no lock. Message 3 of thread 2 is entry 103.
                DebugPrint("%s", expected[t * kPerThread + i].c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The threads may interleave in any order, but all 200 texts must arrive exactly once.
    EXPECT_THAT(capture.Texts(), UnorderedElementsAreArray(expected));
}

} // namespace
