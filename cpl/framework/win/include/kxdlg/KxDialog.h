// Framework dialogs: an application dialog (KxDialog) over the platform's
// dialog machinery (KxDlgImplWin32). Everything runs on the UI thread, the
// thread that first started the framework.
#pragma once

#include <cstdint>
#include <map>

#include <windows.h>

#include "kxdlg/IKxDlgCtrl.h"
#include "kxdlg/KxDlgStatus.h"
#include "kxdlg/ScrollTracker.h"
#include "kxutil/KxDictionary.h"
#include "kxutil/KxLock.h"

class KxDialog;
class KxDlgImplWin32;

// The dialog's controls by id; the map owns the adapters.
using KxDlgMap = KxDictionary<uint32_t, IKxDlgCtrl*>;

// Called once when a modeless dialog closes through Close.
class IKxDlgCloseCallback {
  public:
    virtual ~IKxDlgCloseCallback() = default;
    virtual void OnDialogClosed(KxDialog* dialog, int32_t result, void* data) = 0;
};

// Makes the adapter of a control before the framework's own choice; null: none.
using KxDlgAdapterFactory = IKxDlgCtrl* (*)(HWND window, void* context, KxDlgImplWin32* owner);

// Reference-counted; the first call remembers the UI thread, initialises the
// common controls and loads GDI+ and the theme functions where present.
int32_t StartDialogFramework(uint32_t flags, KxDlgAdapterFactory factory, void* context);
void StopDialogFramework();
bool KxDlgHasGdiplus();
bool KxDlgHasThemes();

// Centres window on reference (else its parent, else the desktop's work area)
// and keeps it inside the nearest monitor's work area.
void CentreWindow(HWND window, HWND reference);

// New, terminated texts for the caller to delete[]; a count of 0 means up to
// the terminator; null when memory is short or the text does not convert.
wchar_t* Utf8ToWide(UINT codePage, const char* text, int32_t byteCount);
char* WideToUtf8(UINT codePage, const wchar_t* text, int32_t charCount);

// The platform-free side of a dialog.
class KxDlgImpl {
  public:
    virtual ~KxDlgImpl() = default;
    virtual HWND Hwnd() = 0;
    virtual int32_t CreateOwned(bool centre, IKxDlgCloseCallback* callback, void* data) = 0;
    virtual int32_t DoModal(bool centre) = 0;
    virtual int32_t Create(bool centre, IKxDlgCloseCallback* callback, void* data) = 0;
    virtual void Close(int32_t result) = 0;
    virtual int32_t SetCaption(const char* text) = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() = 0;
    virtual void BuildControlMap(HWND dialogWindow, KxDlgMap* map) = 0;
    virtual bool Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void StartTimer(uint32_t period) = 0;
    virtual void StopTimer() = 0;
    virtual void EnableCloseItem(bool enable) = 0;
};

class KxDlgImplWin32 : public KxDlgImpl {
  public:
    KxDlgImplWin32(HINSTANCE instance, uint16_t templateId, HWND owner, uint32_t flags);
    ~KxDlgImplWin32() override;

    void SetDialog(KxDialog* dialog) { _dialog = dialog; }
    KxDialog* Dialog() const { return _dialog; }
    HINSTANCE Instance() const { return _instance; }

    HWND Hwnd() override { return _window; }
    int32_t CreateOwned(bool centre, IKxDlgCloseCallback* callback, void* data) override;
    int32_t DoModal(bool centre) override;
    int32_t Create(bool centre, IKxDlgCloseCallback* callback, void* data) override;
    void Close(int32_t result) override;
    int32_t SetCaption(const char* text) override;
    void Show(bool show) override;
    bool IsVisible() override;
    void BuildControlMap(HWND dialogWindow, KxDlgMap* map) override;
    bool Post(UINT message, WPARAM wParam, LPARAM lParam) override;
    void StartTimer(uint32_t period) override;
    void StopTimer() override;
    void EnableCloseItem(bool enable) override;

    // Turns the platform's messages into the dialog's operations.
    bool RouteMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // While set, the text changes that follow come from the program.
    bool ProgrammaticText() const { return _programmaticText; }
    void SetProgrammaticText(bool on) { _programmaticText = on; }
    // A trackbar's value as set by the program: the reference for its end reports.
    void NoteScrollValue(HWND trackbar, int32_t value);

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    int32_t Open(bool centre, IKxDlgCloseCallback* callback, void* data, int32_t mode);
    bool RouteNotify(const NMHDR* header);
    bool RouteCommand(WPARAM wParam, LPARAM lParam, bool* thenMessage);
    void RouteScroll(WPARAM wParam, HWND control);
    INT_PTR InitDialog(HWND window);

    uint16_t _templateId;
    HWND _window = nullptr;
    HWND _owner;
    HINSTANCE _instance;
    int32_t _result = 2;
    bool _centre = false;
    KxDialog* _dialog = nullptr; // not owned
    int32_t _mode = 0;           // 0 modal, 1 modeless with the owner disabled, 2 modeless
    bool _programmaticText = false;
    std::map<HWND, KxScrollTracker> _trackers; // per trackbar; emptied when the window goes
    UINT_PTR _timerId = 0;
    KxLock _lock;
    bool _closing = false; // guarded by _lock
    bool _wantAllKeys;
    bool _created = false; // the platform created the window (WM_INITDIALOG ran)
    IKxDlgCloseCallback* _closeCallback = nullptr;
    void* _closeData = nullptr;
};

// Base of application dialogs.
class KxDialog {
  public:
    // flags bit 0: the dialog wants all keys.
    KxDialog(HINSTANCE instance, uint16_t templateId, HWND owner, uint32_t flags);
    KxDialog(const KxDialog&) = delete;
    KxDialog& operator=(const KxDialog&) = delete;
    virtual ~KxDialog();

    virtual int32_t CreateOwned(bool centre, IKxDlgCloseCallback* callback, void* data);
    virtual int32_t DoModal(bool centre);
    virtual int32_t Create(bool centre, IKxDlgCloseCallback* callback, void* data);
    virtual void Close(int32_t result);
    virtual bool OnInit();
    virtual void OnDestroy();
    virtual bool OnCommand(int32_t id);
    virtual void OnChange(int32_t id, bool byUser);
    virtual void OnFocus(int32_t id, bool gained);
    virtual void OnEvent(int32_t id, void* data); // never raised
    virtual void OnTimer(uint32_t tickCount);
    virtual bool OnOK();
    virtual bool OnCancel();
    virtual bool OnReserved();
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // The control of id, or the shared null control when there is none.
    IKxDlgCtrl* GetControl(uint32_t id);
    void SetTimer(uint32_t period);
    HINSTANCE Instance() const { return _instance; }
    HWND Hwnd() const;
    bool SetsFocus() const { return _setsFocus; }
    KxDlgMap* Map() { return _map; }

  protected:
    HINSTANCE _instance;
    KxDlgImplWin32* _impl; // owned
    KxDlgMap* _map;        // owned, with its adapters
    bool _setsFocus = false;
};

// The control of absent ids: every operation fails harmlessly.
class KxNullCtrl : public IKxDlgCtrl {
  public:
    static KxNullCtrl* Instance();

    int32_t GetId() override { return -1; }
    HWND GetHwnd() override { return nullptr; }
    void Enable(bool) override {}
    bool IsEnabled() override { return false; }
    void Show(bool) override {}
    bool IsVisible() override { return false; }
    int32_t SetValue(int32_t) override { return KX_DLG_UNSUPPORTED; }
    int32_t GetValue() override { return 0; }
    void Baseline(bool) override {}
    int32_t SetText(const char*) override { return KX_DLG_UNSUPPORTED; }
    int32_t GetText(char* buffer, uint32_t* length) override;
    int32_t Command(int32_t, int32_t, int32_t, float, float, void*, void*) override { return -1; }
    int32_t Reserved1() override { return KX_DLG_UNSUPPORTED; }
    int32_t Reserved2() override { return KX_DLG_UNSUPPORTED; }
    int32_t GetLastError() override { return 0; }
};
