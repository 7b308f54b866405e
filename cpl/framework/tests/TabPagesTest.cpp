/*
 * Checks how one string of page names becomes tab pages: it is split at backslashes, and each name
 * yields a tab text and a dialog template name.
 */
#include "kxdlg/TabPages.h"

#include <gtest/gtest.h>

namespace {

TEST(TabPages, SplitAtBackslashes)
{
    EXPECT_EQ(SplitPageNames(u"DRIVER"), std::vector<std::u16string>{u"DRIVER"});
    EXPECT_EQ(SplitPageNames(u"Page One\\Two"), (std::vector<std::u16string>{u"Page One", u"Two"}));
    // Empty names between or after backslashes are kept as pages; only an entirely empty text
    // gives none.
    EXPECT_EQ(SplitPageNames(u"A\\\\B"), (std::vector<std::u16string>{u"A", u"", u"B"}));
    EXPECT_EQ(SplitPageNames(u"A\\"), (std::vector<std::u16string>{u"A", u""}));
    EXPECT_TRUE(SplitPageNames(u"").empty());
}

TEST(TabPages, AtMost256Pages)
{
    std::u16string text;
    for (int i = 0; i < 300; ++i) {
        text += i ? u"\\P" : u"P";
    }
    EXPECT_EQ(SplitPageNames(text).size(), KX_TAB_MAX_PAGES);
}

TEST(TabPages, TemplateNames)
{
    EXPECT_EQ(PageTemplateName(u"Driver"), u"DRIVER");
    EXPECT_EQ(PageTemplateName(u"page two"), u"PAGE_TWO");
    EXPECT_EQ(PageTemplateName(u"a1 b_c"), u"A1_B_C");
    // Only ASCII letters are raised, so the accented ones stay as they are.
    EXPECT_EQ(PageTemplateName(u"\u00e9t\u00e9"), u"\u00e9T\u00e9");
}

TEST(TabPages, TabTextsFitTheirBuffer)
{
    std::u16string longName(400, u'x');
    EXPECT_EQ(PageTabText(longName).size(), KX_TAB_TEXT_CHARS);
    EXPECT_EQ(PageTabText(u"Driver"), u"Driver");
    // Only the tab text is cut; the template name keeps its full length.
    EXPECT_EQ(PageTemplateName(longName).size(), 400u);
}

} // namespace
