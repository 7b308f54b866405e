/*
 * Pins down which texts the three decimal readers accept, using tables of text, expected success
 * and value. Text must read whole in all of them. The two unsigned readers part ways on values
 * beyond 64 bits: one fails, the other gives UINT64_MAX. The value is compared only after a
 * success, so what a failed read leaves in the output is not tested.
 */
#include "DecimalText.h"

#include <gtest/gtest.h>

namespace {

// Blanks and a plus may lead, but a trailing blank fails. 18446744073709551615 is the largest
// value that fits, and one more must fail.
TEST(DecimalText, Unsigned) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {{"0", true, 0},
                 {"42", true, 42},
                 {" \t+7", true, 7},
                 {"18446744073709551615", true, UINT64_MAX},
                 {"18446744073709551616", false, 0},
                 {"99999999999999999999999", false, 0},
                 {"-1", false, 0},
                 {" -1", false, 0},
                 {"", false, 0},
                 {"  ", false, 0},
                 {"+", false, 0},
                 {"12abc", false, 0},
                 {"12 ", false, 0}};
    for (const Case& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(ReadUnsignedDecimal(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The text ending in x shows that reading must go on to the end even after the value has
// saturated.
TEST(DecimalText, UnsignedSaturating) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {{"18446744073709551615", true, UINT64_MAX},
                 {"18446744073709551616", true, UINT64_MAX},
                 {" +99999999999999999999999", true, UINT64_MAX},
                 {"42", true, 42},
                 {" -1", false, 0},
                 {"99999999999999999999999x", false, 0},
                 {"", false, 0}};
    for (const Case& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(ReadUnsignedDecimalSaturating(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// INT64_MIN has a magnitude one above INT64_MAX, so it cannot be reached by negating a positive
// int64. The minus sign is required, so "1" fails.
TEST(DecimalText, Negative) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {{"-1", true, -1},
                 {"-0", true, 0},
                 {"-9223372036854775808", true, INT64_MIN},
                 {"-9223372036854775809", false, 0},
                 {"-", false, 0},
                 {"- 1", false, 0},
                 {"-1x", false, 0},
                 {"1", false, 0}};
    for (const Case& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(ReadNegativeDecimal(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

} // namespace
