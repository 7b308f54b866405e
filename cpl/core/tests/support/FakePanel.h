// Controls and a dialog host for the panel's logic: each control keeps its
// state and, like the framework's adapters, reports a change the program makes
// to the dialog's OnChange (id, false).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeConduix.h"
#include "IKxPanelCtrl.h"
#include "KxMainDialog.h"

// Tests may read and write the public state directly; such a write skips the range checks and the
// report that SetValue makes.
class FakeCtrl : public IKxPanelCtrl {
  public:
    enum class Kind { Plain, Combo, Tab, Slider, Picture };
    struct Item {
        std::string text;
        // The caller's pointer: stored, compared and handed back, but not freed by the control.
        void* data;
    };

    FakeCtrl(int32_t id, Kind kind, KxMainDialog** dialog) : _id(id), _kind(kind), _dialog(dialog) {}

    int32_t GetId() override { return _id; }
    void Enable(bool enable) override { enabled = enable; }
    bool IsEnabled() override { return enabled; }
    void Show(bool show) override { visible = show; }
    bool IsVisible() override { return visible; }
    int32_t SetValue(int32_t value) override;
    int32_t GetValue() override { return value; }
    void Baseline(bool restore) override;
    int32_t SetText(const char* text) override;
    int32_t GetText(char* buffer, uint32_t* length) override;
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;

    bool enabled = true;
    bool visible = true;
    int32_t value = 0;
    int32_t baseline = 0;
    std::string text;
    std::vector<Item> items;        // combo boxes
    std::set<int32_t> pagesPresent; // tab controls (page 0 at start)
    int32_t rangeMin = 0, rangeMax = 0;
    std::string pictureName;
    void* pictureModule = nullptr;
    // Counts Report calls, with or without a dialog attached: each SetText and each SetValue that
    // is accepted and differs from the present value. Drag and Pick do not add to it.
    int programChanges = 0;

  private:
    void Report();

    int32_t _id;
    Kind _kind;
    // Points at the host's dialog field rather than at the dialog, because the controls are built
    // before the dialog exists. It is null for _absent.
    KxMainDialog** _dialog;
};

class FakePanelHost : public KxMainDialogHost {
  public:
    explicit FakePanelHost(FakeConduix& conduix);

    IKxPanelCtrl* GetControl(uint32_t id) override;
    void Decorate() override { ++decorations; }
    void Undecorate() override { --decorations; }
    void StartTimer(uint32_t periodMs) override { timerPeriod = periodMs; }
    KelmorDeviceBag* CreateBag() override;
    char* ToUtf8(const char16_t* text) override;
    // Merely an address to recognise: kPictureLoadPng keeps the module it is given in
    // pictureModule, where a test can compare it.
    void* PictureModule() override { return this; }
    void Debug(const char* text) override { debug.push_back(text); }
    // The attempt is counted even when soundStartWorks makes it fail.
    bool StartSoundSettings() override { ++soundStarts; return soundStartWorks; }
    void ShowError(const char* text, const char* caption) override { errors.push_back(std::string(caption) + ": " + text); }

    // Throws std::out_of_range for an id outside the constructor's table, where GetControl would
    // answer _absent.
    FakeCtrl& Ctrl(uint32_t id) { return *_controls.at(id); }
    size_t DebugCount(const std::string& line) const;

    KxMainDialog* dialog = nullptr;
    FakeConduix& conduix;
    uint32_t familyId = 0xC581;
    bool bagFails = false;
    // Texts for which ToUtf8 answers null; the whole text must match.
    std::set<std::u16string> unconvertible;
    int decorations = 0;
    uint32_t timerPeriod = 0;
    std::vector<std::string> debug;
    bool soundStartWorks = true;
    int soundStarts = 0;
    std::vector<std::string> errors;

  private:
    std::map<uint32_t, std::unique_ptr<FakeCtrl>> _controls;
    // Shared by all unknown ids, so GetControl does not answer null for them. State set under one
    // unknown id is read back under another, and its changes reach no dialog.
    FakeCtrl _absent{-1, FakeCtrl::Kind::Plain, nullptr};
};

// A main dialog over the fakes, opened by Open.
struct PanelFixture {
    // host.dialog is set only after the dialog is constructed, so control changes made during that
    // construction are counted but do not reach OnChange.
    explicit PanelFixture(int32_t requested = 0) : host(conduix), dialog(host, requested, 0) { host.dialog = &dialog; }
    bool Open() { return dialog.OnInit(); }
    // The user ends a drag of the trackbar at value.
    void Drag(int32_t value);
    // The user picks list item index.
    void Pick(int32_t index);
    void Add(uint32_t id, uint32_t productId, const char16_t* name) {
        conduix.devices.push_back(FakeConduix::Device(id, productId, name));
    }
    FakeCtrl& Trackbar() { return host.Ctrl(driver_page::kTrackbar); }
    FakeCtrl& List() { return host.Ctrl(main_dialog::kDeviceList); }
    bool ApplyEnabled() { return host.Ctrl(main_dialog::kApply).enabled; }
    bool RevertEnabled() { return host.Ctrl(main_dialog::kRevert).enabled; }

    // The order of these three members matters: host refers to conduix and dialog is given host,
    // so each is built after what it uses and destroyed before it.
    FakeConduix conduix;
    FakePanelHost host;
    KxMainDialog dialog;
};
