// Control adapters: IKxDlgCtrl over a control window, which they subclass to
// see its messages first. A change the program makes is reported to the
// owning dialog as OnChange (id, false); setting the current value again
// reports nothing.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

#include <commctrl.h>

#include "kxdlg/IKxDlgCtrl.h"
#include "kxdlg/KxDialog.h"
#include "kxdlg/SliderDetent.h"

// The adapter for a control of a framework dialog, or null (no adapter).
IKxDlgCtrl* CreateAdapter(HWND window, KxDlgMap* map, KxDlgImplWin32* owner);

class KxHWNDCtrlAdapter : public IKxDlgCtrl {
  public:
    KxHWNDCtrlAdapter(HWND window, KxDlgImplWin32* owner);
    KxHWNDCtrlAdapter(const KxHWNDCtrlAdapter&) = delete;
    KxHWNDCtrlAdapter& operator=(const KxHWNDCtrlAdapter&) = delete;
    ~KxHWNDCtrlAdapter() override;

    int32_t GetId() override;
    HWND GetHwnd() override { return _window; }
    void Enable(bool enable) override;
    bool IsEnabled() override;
    void Show(bool show) override;
    bool IsVisible() override;
    int32_t SetValue(int32_t value) override;
    int32_t GetValue() override;
    void Baseline(bool restore) override;
    int32_t SetText(const char* text) override;
    int32_t GetText(char* buffer, uint32_t* length) override;
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
    int32_t Reserved1() override { return KX_DLG_UNSUPPORTED; }
    int32_t Reserved2() override { return KX_DLG_UNSUPPORTED; }
    int32_t GetLastError() override { return _lastError; }

    // Sees every message of the control before the control; true: handled.
    virtual bool FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    static KxHWNDCtrlAdapter* FromWindow(HWND window);

  protected:
    // OnChange (GetId, false) of the owning dialog.
    void ReportProgramChange();
    // Answers status and keeps it as the last error.
    int32_t Fail(int32_t status);
    int32_t Succeed();

    HWND _window;
    WNDPROC _previous = nullptr;
    int32_t _lastError = 0;
    KxDlgImplWin32* _owner; // may be null
    int32_t _baseline = 0;

  private:
    static LRESULT CALLBACK AdapterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void LetGo();
};

// Icon, bitmap and PNG pictures (frames of a grid); group boxes.
class KxHWNDStaticImageAdapter : public KxHWNDCtrlAdapter {
  public:
    KxHWNDStaticImageAdapter(HWND window, KxDlgImplWin32* owner);
    ~KxHWNDStaticImageAdapter() override;
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    // 1 (a rows, b columns, p PNG name, q module): load a PNG of frames.
    // 2 (p icon or bitmap name, q module): set the control's icon or bitmap.
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
    bool FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  private:
    void ReleasePicture();
    void PaintFrame();

    HBITMAP _bitmap = nullptr;
    void* _image = nullptr; // GDI+ image
    HGLOBAL _bytes = nullptr;
    HDC _offscreen = nullptr;
    HBITMAP _offscreenBitmap = nullptr;
    HGDIOBJ _offscreenOld = nullptr;
    int32_t _frame = 0;
    int32_t _rows = 1;
    int32_t _columns = 1;
    bool _realSize;
};

// Push buttons. 1 (a): make the button the default one, or no longer.
class KxHWNDButtonAdapter : public KxHWNDCtrlAdapter {
  public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
};

// Check boxes and buttons of type 1 to 3: ticked 1, else 0.
class KxHWNDToggleAdapter : public KxHWNDCtrlAdapter {
  public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
};

// The first radio button of a group: the index of the selected button.
class KxHWNDRadioAdapter : public KxHWNDCtrlAdapter {
  public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    void Show(bool show) override;

  private:
    std::vector<HWND> Group() const;
};

class KxHWNDComboBoxAdapter : public KxHWNDCtrlAdapter {
  public:
    KxHWNDComboBoxAdapter(HWND window, KxDlgImplWin32* owner);
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;

  private:
    int32_t ListCommand(int32_t op, int32_t a, int32_t b, void* p, void* q);
    int32_t EditCommand(int32_t op, int32_t a, int32_t b, void* p, void* q);
    int32_t FindExactText(const wchar_t* text);
    bool _listMode;
};

// Edit boxes holding numbers; an up-down control buddied to one moves with it.
class KxHWNDEditBoxAdapter : public KxHWNDCtrlAdapter {
  public:
    KxHWNDEditBoxAdapter(HWND window, KxDlgImplWin32* owner);
    void Enable(bool enable) override;
    void Show(bool show) override;
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    // 1 (a): read-only; 2 (a): text limit; 3 (a): digits only.
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
    bool FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  private:
    HWND _upDown = nullptr;
};

// One page of a tab control.
struct KxTabPage {
    wchar_t text[255];
    HWND window;
    int32_t index;
};

class KxHWNDTabAdapter : public KxHWNDCtrlAdapter {
  public:
    KxHWNDTabAdapter(HWND window, KxDlgMap* map, KxDlgImplWin32* owner);
    ~KxHWNDTabAdapter() override;
    void Show(bool show) override;
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    // 1 (a page, b show): insert or remove the page's tab; 2 (a page): 1 when present.
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;

    // The page record of the tab item data, when it is one of this adapter's.
    KxTabPage* PageOfItemData(LPARAM data) const;
    KxTabPage* SelectedPage() const;

  private:
    int32_t ItemOf(const KxTabPage* page) const;
    bool InsertItem(KxTabPage* page, int32_t position);
    void FitPages();

    std::vector<KxTabPage*> _pages;
};

class KxHWNDListViewAdapter : public KxHWNDCtrlAdapter {
  public:
    KxHWNDListViewAdapter(HWND window, KxDlgImplWin32* owner);
    ~KxHWNDListViewAdapter() override;
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;

  private:
    HIMAGELIST _images = nullptr; // ours alone: the list view shares it
    std::vector<bool> _imageColumns;
};

class KxHWNDProgressAdapter : public KxHWNDCtrlAdapter {
  public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    // 1 (a minimum, b maximum): the range.
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
};

// Trackbars. Style bit 0x80000 (KX_DLG_DEFERRED_STYLE): the dialog hears of a
// change once, when a drag or key press ends.
class KxHWNDSliderAdapter : public KxHWNDCtrlAdapter {
  public:
    KxHWNDSliderAdapter(HWND window, KxDlgImplWin32* owner);
    int32_t GetValue() override;
    int32_t SetValue(int32_t value) override;
    // 1 (a position, b width): the detent; 2 (a minimum, b maximum): the range.
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
    bool FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  private:
    KxSliderDetent _detent;
};
