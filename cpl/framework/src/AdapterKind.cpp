/*
 * Picks the adapter for a dialog control from its dialog code, its style bits and, failing those,
 * its window class name. ChooseAdapterKind asks the dialog code first, so a control that answers
 * static or button never reaches the class table. ClassNameIs does the name comparison and ignores
 * the case of ASCII letters only.
 */
#include "kxdlg/AdapterKind.h"

namespace {

constexpr size_t kMaxClassName = 64;

char16_t Fold(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

struct ClassKind {
    std::u16string_view name;
    KxAdapterKind kind;
};

constexpr ClassKind kClasses[] = {
    {u"ComboBox", KxAdapterKind::ComboBox},
    {u"Edit", KxAdapterKind::EditBox},
    {u"SysTabControl32", KxAdapterKind::Tab},
    {u"SysListView32", KxAdapterKind::ListView},
    {u"msctls_progress32", KxAdapterKind::Progress},
    {u"msctls_trackbar32", KxAdapterKind::Slider},
};

} // namespace

bool ClassNameIs(std::u16string_view name, std::u16string_view expected)
{
    if (name.size() != expected.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (Fold(name[i]) != Fold(expected[i])) {
            return false;
        }
    }
    return true;
}

KxAdapterKind ChooseAdapterKind(uint32_t dialogCode, uint32_t style, std::u16string_view className)
{
    if (dialogCode & KX_DLGC_STATIC) {
        // 0xE matches when bits 1 to 3 are all set, 3 when bits 0 and 1 are: 0x7 is a picture,
        // 0x10 is not.
        bool picture = (style & 0xE) == 0xE || (style & 3) == 3;
        return picture ? KxAdapterKind::StaticImage : KxAdapterKind::Plain;
    }
    // Must come before the button test, which would also catch a radio button whose code has both
    // bits.
    if ((dialogCode & KX_DLGC_RADIOBUTTON) && (style & KX_WS_GROUP)) {
        return KxAdapterKind::Radio;
    }
    if (dialogCode & KX_DLGC_BUTTON) {
        return (style & 3) ? KxAdapterKind::Toggle : KxAdapterKind::Button;
    }
    if (className.size() > kMaxClassName) {
        return KxAdapterKind::None;
    }
    for (const ClassKind& entry : kClasses) {
        if (ClassNameIs(className, entry.name)) {
            return entry.kind;
        }
    }
    return KxAdapterKind::None;
}
