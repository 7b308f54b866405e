/*
 * Stands in for a dialog's window and its user in memory, so that KxMainDialog runs against plain
 * fields. The dialog gets controls from the host by id and changes them; an accepted SetValue or a
 * SetText ends in Report, which calls the dialog's OnChange with false before the setter returns.
 * Drag and Pick work the other way: they write the value field directly and call OnChange with
 * true. Controls find the dialog through the host's dialog pointer, and until that is set their
 * reports are only counted.
 */
#include "FakePanel.h"

#include <algorithm>
#include <cstring>

#include "KxTabController.h"

// Setting the present value again answers 0 without a report, which also stops a recursion when
// OnChange sets the same value. A refused value changes nothing and is not reported.
int32_t FakeCtrl::SetValue(int32_t v) {
    if (v == value) {
        return 0;
    }
    switch (_kind) {
    case Kind::Combo:
        // -1 stands for no selection. The size is cast because -1 compared with an unsigned size
        // would become huge and be refused. With 3 items, 2 is accepted and 3 gives -1191.
        if (v < -1 || v >= static_cast<int32_t>(items.size())) {
            return -1191;
        }
        break;
    case Kind::Tab:
        if (pagesPresent.count(v) == 0) {
            return -1191;
        }
        break;
    case Kind::Slider:
        // Both limits start at 0, so a request is clamped to 0 until kSliderRange has been sent.
        // rangeMin must not exceed rangeMax.
        v = std::clamp(v, rangeMin, rangeMax);
        break;
    default:
        break;
    }
    // Stored before the report, because OnChange runs inside Report and must find the new value.
    value = v;
    Report();
    return 0;
}

// Restoring goes through SetValue, so the dialog hears of it and the same checks apply. A refusal,
// such as a combo index whose item is gone, is dropped and the value stays.
void FakeCtrl::Baseline(bool restore) {
    if (!restore) {
        baseline = GetValue();
    } else if (GetValue() != baseline) {
        SetValue(baseline);
    }
}

// Reports even when the text is unchanged, unlike SetValue. t must not be null.
int32_t FakeCtrl::SetText(const char* t) {
    text = t;
    Report();
    return 0;
}

// length must not be null. With text "abc" and *length 3, "ab" and a terminator are written,
// *length becomes 4 and the answer is -1198. A null buffer just asks for the size.
int32_t FakeCtrl::GetText(char* buffer, uint32_t* length) {
    const uint32_t needed = static_cast<uint32_t>(text.size()) + 1;
    if (buffer != nullptr && *length > 0) {
        const uint32_t n = std::min(*length - 1, needed - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    const bool small = *length < needed;
    *length = needed;
    return small ? -1198 : 0;
}

int32_t FakeCtrl::Command(int32_t op, int32_t a, int32_t b, float, float, void* p, void* q) {
    if (_kind == Kind::Combo) {
        const int32_t count = static_cast<int32_t>(items.size());
        switch (op) {
        case panel_cmd::kComboInsert: {
            // With 3 items, -1 and 4 both become 3, which appends.
            const int32_t at = a < 0 || a > count ? count : a;
            items.insert(items.begin() + at, Item{static_cast<const char*>(p), q});
            return 0;
        }
        case panel_cmd::kComboDelete:
            // A negative index empties the list and drops the selection; value is written
            // directly, so no OnChange follows.
            if (a < 0) {
                items.clear();
                value = -1;
                return 0;
            }
            if (a >= count) {
                return -1;
            }
            items.erase(items.begin() + a);
            return 0;
        case panel_cmd::kComboRead:
            if (a < 0 || a >= count) {
                return -1;
            }
            // Here q is the place that receives the data pointer; for kComboInsert it is the data
            // pointer itself.
            if (q != nullptr) {
                *static_cast<void**>(q) = items[a].data;
            }
            return 0;
        case panel_cmd::kComboReplace:
            if (a < 0 || a >= count) {
                return -1;
            }
            items[a].text = static_cast<const char*>(p);
            return 0;
        case panel_cmd::kComboCount:
            return count;
        case panel_cmd::kComboFind:
            for (int32_t i = 0; i < count; ++i) {
                // A nonzero a searches by the data pointer in q, zero by the exact text in p,
                // which must then not be null. The first match wins.
                if (a != 0 ? items[i].data == q : items[i].text == static_cast<const char*>(p)) {
                    return i;
                }
            }
            return -1;
        default:
            return -1;
        }
    }
    if (_kind == Kind::Tab) {
        if (op == panel_cmd::kTabShowPage) {
            if (b != 0) {
                pagesPresent.insert(a);
            } else {
                pagesPresent.erase(a);
            }
            return 0;
        }
        if (op == panel_cmd::kTabPagePresent) {
            return pagesPresent.count(a) != 0 ? 1 : 0;
        }
        return -1;
    }
    if (_kind == Kind::Slider && op == panel_cmd::kSliderRange) {
        rangeMin = a;
        rangeMax = b;
        return 0;
    }
    if (_kind == Kind::Picture && op == panel_cmd::kPictureLoadPng) {
        pictureName = static_cast<const char*>(p);
        pictureModule = q;
        return 0;
    }
    return -1;
}

void FakeCtrl::Report() {
    ++programChanges;
    if (_dialog != nullptr && *_dialog != nullptr) {
        (*_dialog)->OnChange(_id, false);
    }
}

FakePanelHost::FakePanelHost(FakeConduix& c) : conduix(c) {
    using K = FakeCtrl::Kind;
    const std::pair<uint32_t, K> controls[] = {
        {main_dialog::kApply, K::Plain},          {main_dialog::kRevert, K::Plain},
        {main_dialog::kTabs, K::Tab},             {main_dialog::kDeviceList, K::Combo},
        {main_dialog::kVersionText, K::Plain},    {main_dialog::kEsnText, K::Plain},
        {main_dialog::kPicture, K::Picture},      {main_dialog::kNoDevices, K::Plain},
        {driver_page::kSampleRateList, K::Combo}, {driver_page::kBitDepthList, K::Combo},
        {driver_page::kTrackbar, K::Slider},      {driver_page::kLockFormat, K::Plain},
        {driver_page::kBufferGroup, K::Plain},    {driver_page::kOperatingLabel, K::Plain},
        {driver_page::kConverterLabel, K::Plain}, {driver_page::kRateLabel, K::Plain},
        {driver_page::kDepthLabel, K::Plain},     {driver_page::kSoundNote, K::Plain},
        {driver_page::kSoundSettings, K::Plain},  {driver_page::kOperatingAt, K::Plain},
    };
    // Each control gets the address of the dialog field, which is still null here, so the host
    // must stay at one address while its controls are in use.
    for (const auto& [id, kind] : controls) {
        _controls[id] = std::make_unique<FakeCtrl>(static_cast<int32_t>(id), kind, &dialog);
    }
    // The template's hidden note and button; the tab adapter made page 0.
    Ctrl(driver_page::kSoundNote).visible = false;
    Ctrl(driver_page::kSoundSettings).visible = false;
    Ctrl(main_dialog::kTabs).pagesPresent = {0};
    Ctrl(main_dialog::kDeviceList).value = -1;
}

IKxPanelCtrl* FakePanelHost::GetControl(uint32_t id) {
    auto it = _controls.find(id);
    return it != _controls.end() ? it->second.get() : &_absent;
}

KelmorDeviceBag* FakePanelHost::CreateBag() {
    return bagFails ? nullptr : new KelmorDeviceBag(conduix, familyId);
}

// Answers a new[] array that the host does not keep, or null for a listed text. Units are encoded
// one by one: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
char* FakePanelHost::ToUtf8(const char16_t* text) {
    if (unconvertible.count(text) != 0) {
        return nullptr;
    }
    std::string out;
    for (; *text != 0; ++text) {
        const uint32_t c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    char* result = new char[out.size() + 1];
    std::memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

size_t FakePanelHost::DebugCount(const std::string& line) const {
    return static_cast<size_t>(std::count(debug.begin(), debug.end(), line));
}

void PanelFixture::Drag(int32_t value) {
    // The framework reports a deferred trackbar once, when the drag ends at
    // another position than it started.
    FakeCtrl& trackbar = Trackbar();
    const int32_t start = trackbar.value;
    // Written directly, since SetValue would report a program change. With limits 1 to 5 and the
    // trackbar at 5, a drag to 9 clamps to 5 and reports nothing.
    trackbar.value = std::clamp(value, trackbar.rangeMin, trackbar.rangeMax);
    if (trackbar.value != start) {
        dialog.OnChange(driver_page::kTrackbar, true);
    }
}

// Reports even if index is already selected, and does not check index against the list.
void PanelFixture::Pick(int32_t index) {
    List().value = index;
    dialog.OnChange(main_dialog::kDeviceList, true);
}
