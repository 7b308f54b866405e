// The pages of a tab control: its window text lists them, separated by "\".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t KX_TAB_MAX_PAGES = 256;
// A tab item's text buffer holds 255 characters with the terminator.
inline constexpr size_t KX_TAB_TEXT_CHARS = 254;

// The page names in order, at most KX_TAB_MAX_PAGES; an empty text has none.
std::vector<std::u16string> SplitPageNames(std::u16string_view text);

// A page's dialog template name: upper case, each space replaced by "_".
std::u16string PageTemplateName(std::u16string_view pageName);

// The text of the page's tab item: its name, cut to KX_TAB_TEXT_CHARS.
std::u16string PageTabText(std::u16string_view pageName);
