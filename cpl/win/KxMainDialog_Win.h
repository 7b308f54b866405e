// The main dialog as a framework dialog: the framework's notifications go to
// the portable dialog, which reaches controls, timer, decoration, the device
// library and the sound settings through this class. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <windows.h>

#include "KxMainDialog.h"
#include "kxdlg/KxDialog.h"

class CplLibraryLoader;

class KxMainDialog_Win : public KxDialog, public KxMainDialogHost {
  public:
    KxMainDialog_Win(HINSTANCE instance, HWND owner, int32_t requestedProductId, int32_t reserved,
                     CplLibraryLoader& library, uint32_t& familyId);
    ~KxMainDialog_Win() override;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(int32_t id) override;
    void OnChange(int32_t id, bool byUser) override;
    void OnTimer(uint32_t tickCount) override;
    bool OnOK() override;
    bool OnCancel() override;

    IKxPanelCtrl* GetControl(uint32_t id) override;
    void Decorate() override;
    void Undecorate() override;
    void StartTimer(uint32_t periodMs) override;
    KelmorDeviceBag* CreateBag() override;
    char* ToUtf8(const char16_t* text) override;
    void* PictureModule() override { return Instance(); }
    void Debug(const char* text) override;
    bool StartSoundSettings() override;
    void ShowError(const char* text, const char* caption) override;

  private:
    KxMainDialog _logic;
    CplLibraryLoader& _library;
    uint32_t& _familyId;
    std::map<uint32_t, std::unique_ptr<IKxPanelCtrl>> _controls; // views of the map's adapters
};
