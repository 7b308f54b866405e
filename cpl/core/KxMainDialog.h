// The panel's main dialog: the connected devices of the family in a list,
// the driver page for the chosen one, OK, Cancel, Apply. The platform's part
// (control lookup, decoration, hook, timer, processes) is the host's.
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "IKxPanelCtrl.h"
#include "KelmorDevice.h"
#include "KelmorDeviceBag.h"
#include "KxTabController.h"

namespace main_dialog {
inline constexpr uint32_t kApply = 3;
inline constexpr uint32_t kRevert = 4;
inline constexpr uint32_t kTabs = 1002;
inline constexpr uint32_t kDeviceList = 1012;
inline constexpr uint32_t kVersionText = 1013;
inline constexpr uint32_t kEsnText = 1014;
inline constexpr uint32_t kPicture = 1015;
inline constexpr uint32_t kNoDevices = 1046;
inline constexpr int32_t kNextPage = 40001;
inline constexpr int32_t kPreviousPage = 40003;
inline constexpr uint32_t kTimerPeriodMs = 50;
} // namespace main_dialog

class KxMainDialogHost {
  public:
    virtual ~KxMainDialogHost() = default;
    // The control of id; never null (an absent one fails harmlessly).
    virtual IKxPanelCtrl* GetControl(uint32_t id) = 0;
    // Hook, icons, caption, tab text and trackbar styles; undone by Undecorate.
    virtual void Decorate() = 0;
    virtual void Undecorate() = 0;
    virtual void StartTimer(uint32_t periodMs) = 0;
    // Null when the bag object cannot be made.
    virtual KelmorDeviceBag* CreateBag() = 0;
    // New UTF-8 text for delete[], or null when it does not convert.
    virtual char* ToUtf8(const char16_t* text) = 0;
    // The module that holds the model pictures.
    virtual void* PictureModule() = 0;
    virtual void Debug(const char* text) = 0;
    // Starts the system's sound settings; false when it did not start.
    virtual bool StartSoundSettings() = 0;
    virtual void ShowError(const char* text, const char* caption) = 0;
};

class KxMainDialog {
  public:
    KxMainDialog(KxMainDialogHost& host, int32_t requestedProductId, int32_t reserved);
    KxMainDialog(const KxMainDialog&) = delete;
    KxMainDialog& operator=(const KxMainDialog&) = delete;
    virtual ~KxMainDialog();

    // Run after the framework built the control map; false closes the dialog.
    virtual bool OnInit();
    // Run before the framework deletes the adapters.
    virtual void OnDestroy();
    virtual bool OnCommand(int32_t id);
    virtual void OnChange(int32_t id, bool byUser);
    virtual void OnTimer(uint32_t tick);
    virtual bool OnOK();
    virtual bool OnCancel();

    void UpdateApplyRevert();
    KelmorDevice* CurrentDevice() const { return _current; }
    IKxPanelCtrl* GetControl(uint32_t id) { return _host.GetControl(id); }
    KxMainDialogHost& Host() { return _host; }
    KxTabController& Page() { return _page; }
    int32_t RequestedProductId() const { return _requestedProductId; }
    int32_t Reserved() const { return _reserved; }
    // Formats one debug line for the host.
    void Debugf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    void ListDevices();
    int32_t ChooseItem(KelmorDevice* requested);
    void SelectDevice();
    KelmorDevice* ItemDevice(int32_t index);
    bool HasSameProduct(const KelmorDevice* device);
    bool MarkDuplicates(const KelmorDevice* device);

    KxMainDialogHost& _host;
    int32_t _requestedProductId;
    int32_t _reserved;
    IKxPanelCtrl* _list = nullptr;
    IKxPanelCtrl* _noDevices = nullptr;
    IKxPanelCtrl* _version = nullptr;
    IKxPanelCtrl* _picture = nullptr;
    IKxPanelCtrl* _esn = nullptr;
    IKxPanelCtrl* _tabs = nullptr;
    IKxPanelCtrl* _revert = nullptr;
    IKxPanelCtrl* _apply = nullptr;
    bool _initialising = false;
    KxDriverTabController _page;
    KelmorDevice* _current = nullptr;
    KelmorDeviceBag* _bag = nullptr;
    std::vector<KelmorDevice*> _devices; // listed, owned
};

// Preferred products when no requested device is listed; first is best.
int32_t PreferredProductRank(uint32_t productId); // -1 when not listed
