/*
 * Splits a tab control's text into page names and derives each page's template name and tab label
 * from its name.
 */
#include "kxdlg/TabPages.h"

std::vector<std::u16string> SplitPageNames(std::u16string_view text)
{
    std::vector<std::u16string> names;
    if (text.empty()) {
        return names;
    }
    size_t start = 0;
    // Empty names count: "A\" gives "A" and an empty page. Names past the limit are dropped.
    while (names.size() < KX_TAB_MAX_PAGES) {
        size_t end = text.find(u'\\', start);
        // npos as the count takes the rest of the text.
        names.emplace_back(text.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (end == std::u16string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return names;
}

std::u16string PageTemplateName(std::u16string_view pageName)
{
    std::u16string out(pageName);
    for (char16_t& c : out) {
        if (c == u' ') {
            c = u'_';
        } else if (c >= u'a' && c <= u'z') {
            // Only ASCII letters are raised; other characters stay as they are.
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return out;
}

std::u16string PageTabText(std::u16string_view pageName)
{
    return std::u16string(pageName.substr(0, KX_TAB_TEXT_CHARS));
}
