// Texts and resource bytes the framework reads: dialog-initialisation
// records, edit numbers, GetText copies and tab page lists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxdlg/DlgInitRecords.h"
#include "kxdlg/DlgText.h"
#include "kxdlg/TabPages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool truncated = false;
    for (const KxDlgInitRecord& r : ReadDlgInitRecords(data, size, &truncated)) {
        if (r.data.size() > size) {
            __builtin_trap();
        }
    }
    // An odd last byte is left out: 7 bytes give 3 units.
    std::u16string wide(size / 2, u'\0');
    if (!wide.empty()) {
        std::memcpy(wide.data(), data, wide.size() * 2);
    }
    int32_t value = 0;
    if (ParseEditNumber(wide, &value) && FormatEditNumber(value).empty()) {
        __builtin_trap();
    }
    std::vector<std::u16string> pages = SplitPageNames(wide);
    if (pages.size() > KX_TAB_MAX_PAGES) {
        __builtin_trap();
    }
    for (const std::u16string& page : pages) {
        if (PageTemplateName(page).size() != page.size() || PageTabText(page).size() > KX_TAB_TEXT_CHARS) {
            __builtin_trap();
        }
    }
    std::u16string expanded = ExpandLineFeeds(wide);
    (void)expanded;
    std::string text(reinterpret_cast<const char*>(data), size);
    // The first input byte doubles as the buffer size, 0 to 255, so buffers both shorter and
    // longer than the text occur.
    uint32_t length = size ? data[0] : 0;
    // Sized to exactly the stated length so that a memory checker can notice a write past it. The
    // filler is nonzero so that a zero already there cannot pass for the terminator.
    std::vector<char> buffer(length ? length : 1, '#');
    uint32_t inOut = length;
    CopyFoldedText(text, length ? buffer.data() : nullptr, &inOut);
    // The needed size counts the bytes before folding: 5 input bytes starting with the value 3
    // must give 6, with at most 2 characters in the buffer.
    if (inOut != size + 1 || (length && std::strlen(buffer.data()) >= length)) {
        __builtin_trap();
    }
    return 0;
}
