/*
 * Checks the conversions between program text and control text: LF to CR LF, CR LF back to LF in a
 * caller's buffer, and numbers to and from edit text. The buffer and number tests walk tables,
 * giving each row to one call and comparing status and output, so a new case is just a new row.
 * Both loops preset the output with a marker, which shows what a call left untouched.
 */
#include "kxdlg/DlgText.h"

#include "kxdlg/KxDlgStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DlgText, LineFeedsExpand)
{
    EXPECT_EQ(ExpandLineFeeds(u"a\nb"), u"a\r\nb");
    EXPECT_EQ(ExpandLineFeeds(u"\n\n"), u"\r\n\r\n");
    EXPECT_EQ(ExpandLineFeeds(u""), u"");
    EXPECT_EQ(ExpandLineFeeds(u"plain"), u"plain");
}

struct CopyCase {
    const char* what;
    std::string text;   // the control's text in UTF-8
    bool buffer;        // a buffer is given
    uint32_t length;    // its size
    std::string copied; // what the buffer holds afterwards
    uint32_t lengthOut;
    int32_t status;
};

// The length handed back is the raw byte count plus 1, taken before folding, and the status
// compares that with the size given. In the last row 7 raw bytes give 8, so size 6 fails although
// the folded 5 characters and their terminator fit.
const CopyCase kCopyCases[] = {
    {"folds CR LF and counts before folding", "a\r\nb", true, 16, "a\nb", 5, KX_DLG_OK},
    {"exact size", "a\r\nb", true, 5, "a\nb", 5, KX_DLG_OK},
    {"one byte short cuts and fails", "abcd", true, 4, "abc", 5, KX_DLG_NO_MEMORY},
    {"length 1 holds only the terminator", "abc", true, 1, "", 4, KX_DLG_NO_MEMORY},
    {"length 0 writes nothing", "abc", true, 0, "#", 4, KX_DLG_NO_MEMORY},
    {"null buffer asks for the size", "a\r\nb", false, 0, "", 5, KX_DLG_NO_MEMORY},
    {"null buffer with a length writes nothing", "abc", false, 10, "", 4, KX_DLG_OK},
    {"empty text", "", true, 8, "", 1, KX_DLG_OK},
    {"lone CR kept", "a\rb", true, 8, "a\rb", 4, KX_DLG_OK},
    {"lone LF kept", "a\nb", true, 8, "a\nb", 4, KX_DLG_OK},
    {"CR at the end kept", "ab\r", true, 8, "ab\r", 4, KX_DLG_OK},
    {"folding gains room yet the status counts the raw length", "a\r\nb\r\nc", true, 6, "a\nb\nc", 8,
     KX_DLG_NO_MEMORY},
};

TEST(DlgText, GetTextLengthProtocol)
{
    for (const CopyCase& c : kCopyCases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        // Keeps std::string and strlen inside the array even when a call writes no terminator.
        buffer[sizeof buffer - 1] = 0;
        uint32_t length = c.length;
        int32_t status = CopyFoldedText(c.text, c.buffer ? buffer : nullptr, &length);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(length, c.lengthOut) << c.what;
        if (c.buffer) {
            // Size 0 has no room even for a terminator, so there is no string to compare and the
            // marker must survive.
            if (c.length == 0) {
                EXPECT_EQ(buffer[0], '#') << c.what;
            } else {
                EXPECT_EQ(std::string(buffer), c.copied) << c.what;
                EXPECT_EQ(buffer[std::strlen(buffer) + 1], '#') << c.what << ": wrote past the copy";
            }
        }
    }
}

TEST(DlgText, NullLengthIsRefused)
{
    char buffer[4] = {'#', '#', '#', 0};
    EXPECT_EQ(CopyFoldedText("ab", buffer, nullptr), KX_DLG_NO_MEMORY);
    EXPECT_EQ(buffer[0], '#');
}

struct NumberCase {
    std::u16string text;
    bool isNumber;
    int32_t value;
};

// Both int32_t limits are tried with the first number beyond them. The 20-digit row overflows 64
// bits too, so summing all digits in a wide integer before checking would not do.
const NumberCase kNumberCases[] = {
    {u"0", true, 0},
    {u"42", true, 42},
    {u"-42", true, -42},
    {u"+7", true, 7},
    {u"  12  ", true, 12},
    {u"2147483647", true, INT32_MAX},
    {u"-2147483648", true, INT32_MIN},
    {u"2147483648", false, 0},
    {u"-2147483649", false, 0},
    {u"99999999999999999999", false, 0},
    {u"", false, 0},
    {u"-", false, 0},
    {u" ", false, 0},
    {u"12a", false, 0},
    {u"1 2", false, 0},
    {u"0x10", false, 0},
    {u"--1", false, 0},
    {u"\uff11", false, 0}, // a full-width digit is not a digit here
};

TEST(DlgText, EditNumbers)
{
    for (const NumberCase& c : kNumberCases) {
        int32_t value = -12345;
        EXPECT_EQ(ParseEditNumber(c.text, &value), c.isNumber);
        if (c.isNumber) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, -12345) << "a refused text leaves the value alone";
        }
    }
}

TEST(DlgText, NumbersFormatAndReadBack)
{
    // The magnitude of INT32_MIN, 2147483648, does not fit int32_t, so plain negation cannot
    // format it.
    for (int32_t v : {0, 1, -1, 10, -10, 123456, INT32_MAX, INT32_MIN}) {
        std::u16string text = FormatEditNumber(v);
        int32_t back = 0;
        ASSERT_TRUE(ParseEditNumber(text, &back));
        EXPECT_EQ(back, v);
    }
    // The parser accepts blanks around a number, so reading back would miss stray ones; these
    // lines fix the exact text.
    EXPECT_EQ(FormatEditNumber(INT32_MIN), u"-2147483648");
    EXPECT_EQ(FormatEditNumber(-5), u"-5");
}

} // namespace
