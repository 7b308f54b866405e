// Page controllers of the main dialog, and the driver page's: the
// buffer-size trackbar sends packets per quantum to the current device when a
// change ends; Apply takes it as the baseline; Revert, Cancel and another
// device send the baseline again. UI thread only.
#pragma once

#include <cstdint>

class IKxPanelCtrl;
class KxMainDialog;

// Control ids of the driver page.
namespace driver_page {
inline constexpr uint32_t kSampleRateList = 1001;
inline constexpr uint32_t kTrackbar = 1003;
inline constexpr uint32_t kLockFormat = 1004;
inline constexpr uint32_t kOperatingAt = 1032;
inline constexpr uint32_t kBufferGroup = 1040;
inline constexpr uint32_t kBitDepthList = 1043;
inline constexpr uint32_t kOperatingLabel = 1047;
inline constexpr uint32_t kSoundSettings = 1062;
inline constexpr uint32_t kRateLabel = 1063;
inline constexpr uint32_t kDepthLabel = 1064;
inline constexpr uint32_t kSoundNote = 1065;
inline constexpr uint32_t kConverterLabel = 1124;
inline constexpr uint32_t kTrackbarMin = 1;
inline constexpr uint32_t kTrackbarMax = 6;
inline constexpr uint32_t kDefaultPpq = 2;
inline constexpr uint32_t kTimerGateMs = 2000;
} // namespace driver_page

inline constexpr uint32_t kDirtyBufferSize = 4;

class KxTabController {
  public:
    KxTabController(KxMainDialog& owner, int32_t pageIndex) : _owner(owner), _pageIndex(pageIndex) {}
    KxTabController(const KxTabController&) = delete;
    KxTabController& operator=(const KxTabController&) = delete;
    virtual ~KxTabController() = default;

    virtual void OnInitPage();
    virtual void OnDestroyPage() {}
    virtual void OnButton(int32_t) {}
    virtual void OnChange(int32_t, bool) {}
    virtual void OnEvent(int32_t, void*) {} // never raised
    virtual void OnTimer(uint32_t) {}
    virtual void Commit(bool) {}
    virtual void Refresh() {}
    virtual bool IsDirty() { return _dirty != 0; }
    // Opens when more than interval ms passed since it last opened; the first
    // call only arms it.
    virtual bool IntervalGate(uint32_t now, uint32_t interval);
    virtual bool IsPagePresent();
    virtual bool IsPageSelected();

  protected:
    KxMainDialog& _owner;
    int32_t _pageIndex;
    IKxPanelCtrl* _tab = nullptr;
    uint32_t _dirty = 0;
    uint32_t _gateTime = 0; // 0: not armed
    bool _reverting = false; // while Commit(false) restores values
};

class KxDriverTabController : public KxTabController {
  public:
    using KxTabController::KxTabController;

    void OnInitPage() override;
    void OnDestroyPage() override {}
    void OnButton(int32_t id) override;
    void OnChange(int32_t id, bool byUser) override;
    void OnTimer(uint32_t tick) override;
    void Commit(bool apply) override;
    void Refresh() override;

  private:
    void RefreshDefaultFormat();
    void TraceUnservedStates();
    void FillLists();

    IKxPanelCtrl* _rates = nullptr;
    IKxPanelCtrl* _depths = nullptr;
    IKxPanelCtrl* _lock = nullptr;
    IKxPanelCtrl* _operating = nullptr;
    IKxPanelCtrl* _converter = nullptr;
    IKxPanelCtrl* _trackbar = nullptr;
    IKxPanelCtrl* _group = nullptr;
};
