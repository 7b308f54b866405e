/*
 * Lists the connected devices, settles on one and keeps the picture, texts, buttons and driver
 * page in step with it. OnInit fetches the controls, readies the page, fills the list from the bag
 * and ends in SelectDevice; a later choice by the user leads there too. List rows carry
 * KelmorDevice pointers as their data while _devices owns the objects, so the rows can be read
 * only until OnDestroy. Commands, changes, timer ticks, OK and Cancel go on to the page, which
 * asks back through CurrentDevice().
 */
#include "KxMainDialog.h"

#include <cstdarg>
#include <cstdio>

#include "ProductInfo.h"

using namespace main_dialog;

namespace {

// The index is the rank. 0xA36D, 0xA36E and 0xA370 have rows in the product table but no rank
// here, so such a device is picked only when requested or as the fallback to row 0.
const uint16_t kPreferred[] = {0xA359, 0xA467, 0xA361, 0xA362, 0xA364, 0xA366, 0xA363, 0xA365,
                               0x9648, 0x9649, 0x964A, 0xA368, 0xA369, 0xA36A, 0xA36B, 0xA36C,
                               0xA36F, 0x9646, 0x9653, 0x9647, 0x964B, 0xC581, 0xC582, 0xC583,
                               0xC584, 0x964E, 0x964F, 0x9651, 0x9656, 0x9657, 0xA374};
static_assert(sizeof(kPreferred) / sizeof(kPreferred[0]) == 31);

} // namespace

int32_t PreferredProductRank(uint32_t productId) {
    for (uint32_t i = 0; i < sizeof(kPreferred) / sizeof(kPreferred[0]); ++i) {
        if (kPreferred[i] == productId) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The page is handed a reference to a dialog still under construction, so its constructor may only
// store it; controls are looked up later, in OnInitPage.
KxMainDialog::KxMainDialog(KxMainDialogHost& host, int32_t requestedProductId, int32_t reserved)
    : _host(host), _requestedProductId(requestedProductId), _reserved(reserved), _page(*this, 0) {}

KxMainDialog::~KxMainDialog() {
    // OnDestroy normally ran; a dialog that never opened still lets go.
    for (KelmorDevice* device : _devices) {
        delete device;
    }
    delete _bag;
}

void KxMainDialog::Debugf(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters and still terminated.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    _host.Debug(line);
}

bool KxMainDialog::OnInit() {
    // OnChange drops everything while this is set, so changes raised by filling the controls have
    // no effect. Both ways out must clear it, or the dialog would stay deaf.
    _initialising = true;
    _host.Decorate();
    _list = GetControl(kDeviceList);
    _noDevices = GetControl(kNoDevices);
    _version = GetControl(kVersionText);
    _picture = GetControl(kPicture);
    _esn = GetControl(kEsnText);
    _tabs = GetControl(kTabs);
    _revert = GetControl(kRevert);
    _apply = GetControl(kApply);
    _revert->Show(false);
    _version->Show(false);
    _picture->Show(false);
    _esn->Show(false);

    _current = nullptr;
    _bag = nullptr;
    // Must precede ListDevices: its SelectDevice call runs the page's Refresh, which uses the
    // controls fetched here.
    _page.OnInitPage();

    _bag = _host.CreateBag();
    if (_bag == nullptr) {
        _initialising = false;
        return false;
    }
    ListDevices();
    _host.StartTimer(kTimerPeriodMs);
    UpdateApplyRevert();
    _initialising = false;
    return true;
}

void KxMainDialog::ListDevices() {
    KelmorDevice* requested = nullptr;
    if (_bag->Status() >= 0) {
        for (uint32_t i = 0; i < _bag->Count(); ++i) {
            auto* device = new KelmorDevice(_bag->Api(), *_bag->GetItem(i));
            // Checked before the device joins _devices, or it would match itself. With two units
            // of one product, the first is listed by product name; the second gets its device id
            // text, and MarkDuplicates then renames the first row the same way.
            const bool duplicate = HasSameProduct(device);
            char* text = _host.ToUtf8(duplicate ? device->DeviceIdText() : device->ProductName());
            if (text == nullptr) {
                Debugf("KxMainDialog::OnInit() ran into issue converting productName to utf8\n");
                delete device;
                continue;
            }
            // After the conversion, so that a dropped device renames nothing, and before the
            // insertion, so that only earlier rows are rewritten.
            MarkDuplicates(device);
            _list->Command(panel_cmd::kComboInsert, -1, 0, 0, 0, text, device);
            delete[] text;
            _devices.push_back(device);
            // With several units of the requested product, the last one listed wins.
            if (static_cast<int32_t>(device->ProductId()) == _requestedProductId) {
                requested = device;
            }
        }
    }
    _list->SetValue(ChooseItem(requested));
    // Called directly because OnChange ignores the list while _initialising is set.
    SelectDevice();
}

// Returns the requested device's row if it is listed, else the row with the lowest rank, else row
// 0; -1 for an empty list. With 0x9648 (rank 8) in row 0 and 0xA467 (rank 1) in row 1, the answer
// is 1. Equal ranks keep the earlier row.
int32_t KxMainDialog::ChooseItem(KelmorDevice* requested) {
    const int32_t count = _list->Command(panel_cmd::kComboCount, 0, 0, 0, 0, nullptr, nullptr);
    if (count <= 0) {
        return -1;
    }
    int32_t best = -1;
    int32_t bestRank = -1;
    for (int32_t i = 0; i < count; ++i) {
        KelmorDevice* device = ItemDevice(i);
        if (device == nullptr) {
            continue;
        }
        if (requested != nullptr && device == requested) {
            return i;
        }
        const int32_t rank = PreferredProductRank(device->ProductId());
        if (rank >= 0 && (bestRank < 0 || rank < bestRank)) {
            best = i;
            bestRank = rank;
        }
    }
    return best >= 0 ? best : 0;
}

KelmorDevice* KxMainDialog::ItemDevice(int32_t index) {
    void* data = nullptr;
    // A negative index, as ChooseItem gives for an empty list, never reaches the control; a result
    // other than 0 counts as no device.
    if (index < 0 || _list->Command(panel_cmd::kComboRead, index, 0, 0, 0, nullptr, &data) != 0) {
        return nullptr;
    }
    return static_cast<KelmorDevice*>(data);
}

bool KxMainDialog::HasSameProduct(const KelmorDevice* device) {
    for (KelmorDevice* listed : _devices) {
        if (listed->ProductId() == device->ProductId()) {
            return true;
        }
    }
    return false;
}

bool KxMainDialog::MarkDuplicates(const KelmorDevice* device) {
    bool changed = false;
    const int32_t count = _list->Command(panel_cmd::kComboCount, 0, 0, 0, 0, nullptr, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        KelmorDevice* listed = ItemDevice(i);
        if (listed == nullptr || listed->ProductId() != device->ProductId()) {
            continue;
        }
        char* text = _host.ToUtf8(listed->DeviceIdText());
        if (text != nullptr) {
            _list->Command(panel_cmd::kComboReplace, i, 0, 0, 0, text, nullptr);
            delete[] text;
            changed = true;
        }
    }
    return changed;
}

void KxMainDialog::SelectDevice() {
    KelmorDevice* device = ItemDevice(_list->GetValue());
    // Choosing the same device again keeps its unapplied change. A null device goes on, so that
    // the empty state gets shown.
    if (device != nullptr && device == _current) {
        return;
    }
    // Unapplied changes go back to the previous device; with none there is
    // nothing to revert.
    if (_current != nullptr) {
        // Must run before _current changes, because the page restores the value on
        // CurrentDevice().
        _page.Commit(false);
    }
    _current = device;

    const bool empty = _list->Command(panel_cmd::kComboCount, 0, 0, 0, 0, nullptr, nullptr) <= 0;
    _noDevices->Show(empty);
    _list->Show(!empty);

    const ProductInfo* info = device != nullptr ? FindProductInfo(device->ProductId()) : nullptr;
    _tabs->Show(false);
    const char* esn = "";
    if (info != nullptr) {
        // The flag is inverted: pageFlags 0 becomes 1, page shown. This has to precede
        // _page.Refresh(), which does nothing while the page is absent.
        _tabs->Command(panel_cmd::kTabShowPage, 0, info->pageFlags[0] == 0 ? 1 : 0, 0, 0, nullptr, nullptr);
        _tabs->SetValue(0);
        _tabs->Show(true);
        _picture->Command(panel_cmd::kPictureLoadPng, 1, 1, 0, 0, const_cast<char*>(info->modelCode),
                          _host.PictureModule());
        _picture->Show(true);
        const uint32_t id = device->ProductId() & 0xFFFF;
        esn = (id == 0xA357 || id == 0xA358) ? "None" : "(unknown)";
    } else {
        _picture->Show(false);
        _version->SetText("");
    }
    _esn->SetText(esn);
    _page.Refresh();
    UpdateApplyRevert();
}

void KxMainDialog::UpdateApplyRevert() {
    const bool dirty = _page.IsDirty();
    _apply->Enable(dirty);
    _revert->Enable(dirty);
}

void KxMainDialog::OnDestroy() {
    _page.OnDestroyPage();
    _host.Undecorate();
    _current = nullptr;
    for (KelmorDevice* device : _devices) {
        delete device;
    }
    _devices.clear();
    // Deleted after the devices, which were built on its Api(). The list is cleared and the
    // pointer nulled so that the destructor deletes nothing twice.
    delete _bag;
    _bag = nullptr;
}

bool KxMainDialog::OnCommand(int32_t id) {
    switch (id) {
    case kApply:
        _page.Commit(true);
        UpdateApplyRevert();
        break;
    case kRevert:
        _page.Commit(false);
        UpdateApplyRevert();
        break;
    case kNextPage: {
        const int32_t n = _tabs->GetValue();
        if (n >= 0) {
            _tabs->SetValue(n + 1);
        }
        break;
    }
    case kPreviousPage: {
        const int32_t n = _tabs->GetValue();
        // Walks down to the nearest page that is present: from 3 it tries 2, 1, 0. From page 0, or
        // with no selection (negative), nothing moves.
        for (int32_t k = n - 1; n >= 0 && k >= 0; --k) {
            if (_tabs->Command(panel_cmd::kTabPagePresent, k, 0, 0, 0, nullptr, nullptr) == 1) {
                _tabs->SetValue(k);
                break;
            }
        }
        break;
    }
    default:
        _page.OnButton(id);
        break;
    }
    return true;
}

void KxMainDialog::OnChange(int32_t id, bool byUser) {
    if (_initialising) {
        return;
    }
    if (byUser && id == static_cast<int32_t>(kDeviceList)) {
        SelectDevice();
    }
    _page.OnChange(id, byUser);
}

void KxMainDialog::OnTimer(uint32_t tick) {
    _page.OnTimer(tick);
}

// The device already has the trackbar's value from the page's OnChange; committing only makes it
// the baseline.
bool KxMainDialog::OnOK() {
    _page.Commit(true);
    return true;
}

bool KxMainDialog::OnCancel() {
    _page.Commit(false);
    return true;
}
