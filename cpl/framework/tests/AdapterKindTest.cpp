/*
 * Checks the choice of adapter kind with a table of dialog codes, styles and class names, and the
 * class name comparison on its own. The table covers each branch of ChooseAdapterKind, including
 * the cases where an earlier test hides a later one.
 */
#include "kxdlg/AdapterKind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kStaticCode = KX_DLGC_STATIC;
// Radio buttons carry both bits, so without WS_GROUP they go on to the button test.
constexpr uint32_t kRadioCode = KX_DLGC_RADIOBUTTON | KX_DLGC_BUTTON;
constexpr uint32_t kButtonCode = KX_DLGC_BUTTON;

// One call and its expected kind; what names the row when it fails.
struct Case {
    const char* what;
    uint32_t code;
    uint32_t style;
    std::u16string className;
    KxAdapterKind kind;
};

// Several rows pin down the masks rather than the names: style 0x4 has both low bits clear and
// gives Button, while 0x6 has one of them set and gives Toggle. The row of 65 letters is one past
// the length limit, and the last row has a class from the table that must lose to the static code.
const Case kCases[] = {
    {"text static", kStaticCode, 0x0, u"Static", KxAdapterKind::Plain},
    {"icon static", kStaticCode, 0x3, u"Static", KxAdapterKind::StaticImage},
    {"bitmap static", kStaticCode, 0xE, u"Static", KxAdapterKind::StaticImage},
    {"etched line", kStaticCode, 0x10, u"Static", KxAdapterKind::Plain},
    {"group box answers static", kStaticCode, 0x7, u"Button", KxAdapterKind::StaticImage},
    {"first radio", kRadioCode, 0x9 | KX_WS_GROUP, u"Button", KxAdapterKind::Radio},
    {"later auto radio", kRadioCode, 0x9, u"Button", KxAdapterKind::Toggle},
    {"later plain radio", kRadioCode, 0x4, u"Button", KxAdapterKind::Button},
    {"push button", kButtonCode, 0x0, u"Button", KxAdapterKind::Button},
    {"default push button", kButtonCode, 0x1, u"Button", KxAdapterKind::Toggle},
    {"check box", kButtonCode, 0x3, u"Button", KxAdapterKind::Toggle},
    {"three-state", kButtonCode, 0x6, u"Button", KxAdapterKind::Toggle},
    {"combo box", 0x1, 0x3, u"ComboBox", KxAdapterKind::ComboBox},
    {"class case ignored", 0x1, 0x3, u"COMBOBOX", KxAdapterKind::ComboBox},
    {"edit", 0x89, 0, u"Edit", KxAdapterKind::EditBox},
    {"tab", 0, 0, u"SysTabControl32", KxAdapterKind::Tab},
    {"list view", 0, 0, u"SysListView32", KxAdapterKind::ListView},
    {"progress", 0, 0, u"msctls_progress32", KxAdapterKind::Progress},
    {"trackbar", 0, 0, u"MSCTLS_TRACKBAR32", KxAdapterKind::Slider},
    {"other class", 0, 0, u"KXMETER", KxAdapterKind::None},
    {"prefix only", 0, 0, u"Edi", KxAdapterKind::None},
    {"longer name", 0, 0, u"Edit2", KxAdapterKind::None},
    {"empty name", 0, 0, u"", KxAdapterKind::None},
    {"name beyond 64 characters", 0, 0, std::u16string(65, u'E'), KxAdapterKind::None},
    {"dialog code wins over the class", kStaticCode, 0, u"Edit", KxAdapterKind::Plain},
};

TEST(AdapterKind, ChosenFromCodeStyleAndClass)
{
    for (const Case& c : kCases) {
        EXPECT_EQ(ChooseAdapterKind(c.code, c.style, c.className), c.kind) << c.what;
    }
}

TEST(AdapterKind, ClassNamesFoldOnlyAsciiLetters)
{
    EXPECT_TRUE(ClassNameIs(u"sysTABcontrol32", u"SysTabControl32"));
    // The two accented letters differ only in case, but lie outside ASCII and so must not match.
    EXPECT_FALSE(ClassNameIs(u"Edit\u00e9", u"Edit\u00c9"));
    // A trailing space makes the lengths differ; names are not trimmed.
    EXPECT_FALSE(ClassNameIs(u"Edit ", u"Edit"));
}

} // namespace
