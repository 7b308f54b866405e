// Which adapter a dialog control gets, from its dialog code, style and class.
#pragma once

#include <cstdint>
#include <string_view>

enum class KxAdapterKind {
    None, // no adapter: the control stays out of the dialog's map
    Plain,
    StaticImage,
    Button,
    Toggle,
    Radio,
    ComboBox,
    EditBox,
    Tab,
    ListView,
    Progress,
    Slider,
};

inline constexpr uint32_t KX_DLGC_RADIOBUTTON = 0x40;
inline constexpr uint32_t KX_DLGC_STATIC = 0x100;
inline constexpr uint32_t KX_DLGC_BUTTON = 0x2000;
inline constexpr uint32_t KX_WS_GROUP = 0x20000;

// Class names longer than 64 characters match no class.
KxAdapterKind ChooseAdapterKind(uint32_t dialogCode, uint32_t style, std::u16string_view className);

// Class names compared as the window system does, without regard to ASCII case.
bool ClassNameIs(std::u16string_view name, std::u16string_view expected);
