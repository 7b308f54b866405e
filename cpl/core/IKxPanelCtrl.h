// The panel's view of one dialog control: the framework's control operations
// without the window handle. Texts are UTF-8; statuses are the framework's.
// A control that is not there answers every operation harmlessly.
#pragma once

#include <cstdint>

class IKxPanelCtrl {
  public:
    virtual ~IKxPanelCtrl() = default;
    virtual int32_t GetId() = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() = 0;
    virtual int32_t SetValue(int32_t value) = 0;
    virtual int32_t GetValue() = 0;
    // false: remember the value; true: set it back when it differs.
    virtual void Baseline(bool restore) = 0;
    virtual int32_t SetText(const char* text) = 0;
    virtual int32_t GetText(char* buffer, uint32_t* length) = 0;
    virtual int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) = 0;
};

// Command numbers of the adapters the panel drives.
namespace panel_cmd {
inline constexpr int32_t kComboInsert = 1;   // a index (-1 end), p text, q data
inline constexpr int32_t kComboDelete = 2;   // a index, -1 all
inline constexpr int32_t kComboRead = 3;     // a index, p text buffer of b bytes, q data out
inline constexpr int32_t kComboReplace = 4;  // a index, p text
inline constexpr int32_t kComboCount = 6;
inline constexpr int32_t kComboFind = 7;     // a 1: q data; a 0: p text
inline constexpr int32_t kTabShowPage = 1;   // a page, b show
inline constexpr int32_t kTabPagePresent = 2; // a page
inline constexpr int32_t kSliderRange = 2;   // a minimum, b maximum
inline constexpr int32_t kPictureLoadPng = 1; // a rows, b columns, p name, q module
} // namespace panel_cmd
