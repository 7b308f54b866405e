/*
 * Runs the driver page: shows the current device's settings, sends trackbar changes to it and
 * tracks whether they are still unapplied. OnInitPage must come first, since the other methods use
 * the controls it fetches. Refresh loads a newly chosen device and starts clean; OnChange writes
 * to the device at once and marks the page dirty; Commit then keeps or restores the value. The
 * timer re-reads only the default format, so it never disturbs a pending trackbar change.
 */
#include "KxTabController.h"

#include <cstdint>
#include <cstdio>

#include "IKxPanelCtrl.h"
#include "KelmorDevice.h"
#include "KxMainDialog.h"
#include "ProductInfo.h"

using namespace driver_page;

void KxTabController::OnInitPage() {
    _tab = _owner.GetControl(main_dialog::kTabs);
}

// With an interval of 2000, a gate armed at 1000 stays shut at 3000 and opens at 3050, which
// becomes the new start. The unsigned difference survives a wrap of the tick: from 0xFFFFFF00 to
// 0x100 is 512. A tick of 0 leaves the gate unarmed, so the next call arms it.
bool KxTabController::IntervalGate(uint32_t now, uint32_t interval) {
    if (_gateTime == 0) {
        _gateTime = now;
        return false;
    }
    if (now - _gateTime > interval) {
        _gateTime = now;
        return true;
    }
    return false;
}

// The null test covers calls made before OnInitPage has fetched the tab control.
bool KxTabController::IsPagePresent() {
    return _tab != nullptr &&
           _tab->Command(panel_cmd::kTabPagePresent, _pageIndex, 0, 0, 0, nullptr, nullptr) == 1;
}

bool KxTabController::IsPageSelected() {
    return _tab != nullptr && _tab->GetValue() == _pageIndex;
}

void KxDriverTabController::OnInitPage() {
    KxTabController::OnInitPage();
    _rates = _owner.GetControl(kSampleRateList);
    _depths = _owner.GetControl(kBitDepthList);
    _lock = _owner.GetControl(kLockFormat);
    _operating = _owner.GetControl(kOperatingLabel);
    _converter = _owner.GetControl(kConverterLabel);
    _trackbar = _owner.GetControl(kTrackbar);
    _group = _owner.GetControl(kBufferGroup);

    // The default-format group stays hidden; the sound settings replace it.
    _operating->Show(false);
    _lock->Show(false);
    _converter->Show(false);
    _owner.GetControl(kRateLabel)->Show(false);
    _rates->Show(false);
    _owner.GetControl(kDepthLabel)->Show(false);
    _depths->Show(false);
    _owner.GetControl(kSoundNote)->Show(true);
    _owner.GetControl(kSoundSettings)->Show(true);

    _trackbar->Command(panel_cmd::kSliderRange, kTrackbarMin, kTrackbarMax, 0, 0, nullptr, nullptr);
}

namespace {

// Only the low 16 bits count; 0xC581 to 0xC584 match, 0xC585 does not. The result affects just the
// group's caption.
bool IsTransferSizeFamily(uint32_t productId) {
    const uint32_t id = productId & 0xFFFF;
    return id >= 0xC581 && id <= 0xC584;
}

// Carries a number in a row's data pointer; it must never be dereferenced. FillList and
// SelectByData both use it, so that a search compares like with like.
void *AsData(int32_t value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

void FillList(IKxPanelCtrl* list, const int32_t* values, const char* format) {
    // Old rows go first, or each Refresh would append the same entries again.
    list->Command(panel_cmd::kComboDelete, -1, 0, 0, 0, nullptr, nullptr);
    // Stops at the first -1 or after five values: {44100, 48000, -1, -1, -1} with "%d Hz" gives
    // "44100 Hz" and "48000 Hz".
    for (int i = 0; i < 5 && values[i] != -1; ++i) {
        char text[32];
        std::snprintf(text, sizeof(text), format, values[i]);
        list->Command(panel_cmd::kComboInsert, -1, 0, 0, 0, text, AsData(values[i]));
    }
}

void SelectByData(IKxPanelCtrl* list, int32_t value) {
    list->SetValue(list->Command(panel_cmd::kComboFind, 1, 0, 0, 0, nullptr, AsData(value)));
}

} // namespace

void KxDriverTabController::Refresh() {
    if (!IsPagePresent()) {
        return;
    }
    KelmorDevice* device = _owner.CurrentDevice();
    const bool transferSize = device != nullptr && IsTransferSizeFamily(device->ProductId());
    _group->SetText(transferSize ? "USB Audio transfer size" : "ASIO Buffer Size");

    const ProductInfo* info = device != nullptr ? FindProductInfo(device->ProductId()) : nullptr;
    if (info != nullptr) {
        FillList(_rates, info->sampleRates, "%d Hz");
        FillList(_depths, info->bitDepths, "%d bit");
    }
    if (device != nullptr) {
        TraceUnservedStates();
    }
    // Runs after the lists are filled, because it selects rows by their data.
    RefreshDefaultFormat();

    _trackbar->Enable(device != nullptr);
    if (device != nullptr) {
        uint32_t ppq = kDefaultPpq;
        const int32_t status = device->GetPPU(&ppq);
        if (status < 0) {
            _owner.Debugf("KelmorDevice::GetPPU() failed: %08X\n", static_cast<unsigned>(status));
            // Set again because the failed call was given ppq to write to.
            ppq = kDefaultPpq;
        }
        // Keeps the value within the trackbar's range: 9 would be shown as 6.
        if (ppq > kTrackbarMax) {
            ppq = kTrackbarMax;
        }
        _trackbar->SetValue(static_cast<int32_t>(ppq));
        // The value just read becomes what Revert returns to, so it must be set first. SetValue
        // sends nothing to the device, as OnChange ignores changes that are neither the user's nor
        // a revert.
        _trackbar->Baseline(false);
    }
    _dirty = 0;
    _owner.UpdateApplyRevert();
}

// The states read are not used; only failures are reported. Callers must make sure that there is a
// current device.
void KxDriverTabController::TraceUnservedStates() {
    KelmorDevice* device = _owner.CurrentDevice();
    uint32_t state = 0;
    int32_t status = device->GetStreamState(&state);
    if (status < 0) {
        _owner.Debugf("KelmorDevice::GetStreamState() failed: %08X\n", static_cast<unsigned>(status));
    }
    status = device->GetSRCState(&state);
    if (status < 0) {
        _owner.Debugf("KelmorDevice::GetSRCState() failed: %08X\n", static_cast<unsigned>(status));
    }
}

void KxDriverTabController::RefreshDefaultFormat() {
    KelmorDevice* device = _owner.CurrentDevice();
    _lock->Enable(device != nullptr);
    _rates->Enable(device != nullptr);
    _depths->Enable(device != nullptr);
    if (device == nullptr) {
        return;
    }
    AudioFormat format{};
    int32_t status = device->GetForceFormat(&format);
    if (status < 0) {
        _owner.Debugf("KelmorDevice::GetForceFormat() failed: %08X\n", static_cast<unsigned>(status));
    }
    _lock->SetValue(0);
    // 48000 and 24 stand in when the default format cannot be read; each model in the product
    // table offers both. Reading into a separate variable keeps a failed call from altering them.
    format = AudioFormat{48000.0f, 0, 24};
    AudioFormat read{};
    status = device->GetDefaultAudioFormat(&read);
    if (status < 0) {
        _owner.Debugf("KelmorDevice::GetDefaultAudioFormat() failed: %08X\n", static_cast<unsigned>(status));
    } else {
        format = read;
    }
    SelectByData(_rates, static_cast<int32_t>(format.sampleRate));
    SelectByData(_depths, static_cast<int32_t>(format.bitDepth));
}

void KxDriverTabController::OnTimer(uint32_t tick) {
    // Presence is tested first, so an absent page does not advance the gate. The dialog's timer
    // runs every 50 ms, but the work below is done only once more than 2000 ms have passed.
    if (!IsPagePresent() || !IntervalGate(tick, kTimerGateMs)) {
        return;
    }
    if (_owner.CurrentDevice() != nullptr) {
        TraceUnservedStates();
    }
    RefreshDefaultFormat();
}

void KxDriverTabController::OnChange(int32_t id, bool byUser) {
    // Changes made by the program count only during a revert, when the restored value has to reach
    // the device.
    if (!byUser && !_reverting) {
        return;
    }
    if (id != static_cast<int32_t>(kTrackbar)) {
        return;
    }
    KelmorDevice* device = _owner.CurrentDevice();
    if (device != nullptr) {
        const int32_t status = device->SetPPU(static_cast<uint32_t>(_trackbar->GetValue()));
        if (status < 0) {
            _owner.Debugf("KelmorDevice::SetPPU() failed: %08X\n", static_cast<unsigned>(status));
        }
    }
    _dirty |= kDirtyBufferSize;
    _owner.UpdateApplyRevert();
}

void KxDriverTabController::OnButton(int32_t id) {
    if (id != static_cast<int32_t>(kSoundSettings)) {
        return;
    }
    if (!_owner.Host().StartSoundSettings()) {
        _owner.Host().ShowError("Unable to run the Sounds and Audio Devices Control Panel.\n"
                                "Try running from the main Control Panel window.",
                                "Harrowen Audio-MIDI Devices");
    }
}

void KxDriverTabController::Commit(bool apply) {
    if (!apply) {
        // Lets the change that the trackbar reports while restoring pass OnChange and reach
        // SetPPU.
        _reverting = true;
    }
    if ((_dirty & kDirtyBufferSize) != 0) {
        // False takes the present value as the baseline, true goes back to the old one.
        _trackbar->Baseline(!apply);
    }
    _reverting = false;
    // Cleared after Baseline, since a restoring OnChange sets the dirty bit again.
    _dirty = 0;
    _owner.UpdateApplyRevert();
}
