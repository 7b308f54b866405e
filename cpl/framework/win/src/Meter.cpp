/*
 * Implements a window class that paints a value as a meter with coloured zones, and the adapter
 * that makes it usable as a dialog control. A window's state is allocated in WM_CREATE, found by
 * window handle in a shared dictionary and deleted in WM_DESTROY. Messages change that state;
 * painting recomputes the geometry, draws into an off-screen surface and copies it to the window.
 * Registration makes the brushes and pens shared by the meters and unregistration deletes them, so
 * it belongs after the last meter is gone. The adapter reads and writes the value through window
 * messages.
 */
#include <windows.h>

#include <memory>
#include <new>

#include "FrameworkInternal.h"
#include "kxdlg/AdapterKind.h"
#include "kxdlg/KxMeter.h"
#include "kxutil/KxDictionary.h"
#include "kxutil/KxException.h"

namespace {

// An off-screen drawing surface the size of a client area.
class KxMemoryDC {
  public:
    KxMemoryDC(int32_t width, int32_t height)
    {
        HDC screen = GetDC(GetDesktopWindow());
        _dc = CreateCompatibleDC(screen);
        // Made from the screen's context, since a new memory context holds a monochrome bitmap and
        // would yield another one. Sizes below 1 are raised to 1, so a collapsed window still has
        // a surface.
        _bitmap = CreateCompatibleBitmap(screen, width > 0 ? width : 1, height > 0 ? height : 1);
        ReleaseDC(GetDesktopWindow(), screen);
        _displaced = SelectObject(_dc, _bitmap);
    }
    ~KxMemoryDC()
    {
        // A bitmap cannot be deleted while it is selected, so the context's first bitmap goes back
        // before the other is freed.
        SelectObject(_dc, _displaced);
        DeleteObject(_bitmap);
        DeleteDC(_dc);
    }
    KxMemoryDC(const KxMemoryDC&) = delete;
    KxMemoryDC& operator=(const KxMemoryDC&) = delete;

    void Resize(int32_t width, int32_t height)
    {
        SelectObject(_dc, _displaced);
        DeleteObject(_bitmap);
        HDC screen = GetDC(GetDesktopWindow());
        _bitmap = CreateCompatibleBitmap(screen, width > 0 ? width : 1, height > 0 ? height : 1);
        ReleaseDC(GetDesktopWindow(), screen);
        // The returned handle is ignored on purpose: _displaced must go on naming the context's
        // first bitmap for the destructor.
        SelectObject(_dc, _bitmap);
    }
    HDC Dc() const { return _dc; }

  private:
    HBITMAP _bitmap = nullptr;
    HGDIOBJ _displaced = nullptr;
    HDC _dc = nullptr;
};

// Until messages change them, a meter runs from 0 to 10 with zone limits 7 and 9. The window, id
// and style have no defaults and are set by Create. Deleting the structure frees its surface too.
struct METERINFO {
    HWND window;
    int32_t id;
    int32_t value = 0;
    int32_t warn = 7;
    int32_t over = 9;
    int32_t minimum = 0;
    int32_t maximum = 10;
    uint32_t style;
    COLORREF background = GetSysColor(COLOR_BTNFACE);
    std::unique_ptr<KxMemoryDC> offscreen;
    KxMeterGeometry geometry{};
};

// Window handle to its meter; destroyed when the module unloads.
KxDictionary<HWND, METERINFO*>& Meters()
{
    static KxDictionary<HWND, METERINFO*> meters;
    return meters;
}

// Zone drawing objects, from registration to unregistration.
constexpr COLORREF kZoneBrush[4] = {0x00FF00, 0x00FFFF, 0x0000FF, 0xE0E0E0};
constexpr COLORREF kZonePen[4] = {0x00C000, 0x00C0C0, 0x0000C0, 0xC0C0C0};
HBRUSH gZoneBrushes[4] = {};
HPEN gZonePens[4] = {};
bool gZonesMade = false;

void MakeZones()
{
    // A repeated registration would otherwise overwrite the handles and lose the first set.
    if (gZonesMade) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        gZoneBrushes[i] = CreateSolidBrush(kZoneBrush[i]);
        gZonePens[i] = CreatePen(PS_SOLID, 1, kZonePen[i]);
    }
    gZonesMade = true;
}

void DeleteZones()
{
    if (!gZonesMade) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        DeleteObject(gZoneBrushes[i]);
        DeleteObject(gZonePens[i]);
        gZoneBrushes[i] = nullptr;
        gZonePens[i] = nullptr;
    }
    // With the flag cleared, Draw leaves out its zones and a later registration makes new objects.
    gZonesMade = false;
}

METERINFO* FindMeter(HWND window)
{
    auto* node = Meters().Find(window);
    return node ? node->value : nullptr;
}

void Recompute(METERINFO* m)
{
    RECT client;
    GetClientRect(m->window, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    m->geometry = ComputeMeterGeometry(client.right, client.bottom, m->minimum, m->maximum);
}

RECT ToRect(const KxDlgRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

void Draw(METERINFO* m, HDC dc, const RECT& client)
{
    HWND parent = GetParent(m->window);
    // A themed parent's background is drawn first, so the meter blends into a textured dialog. The
    // plain colour is used if the parent has no texture or drawing it fails.
    if (!(KxIsThemeDialogTextureEnabled(parent) && KxDrawThemeParentBackground(m->window, dc, &client) == S_OK)) {
        HGDIOBJ before = SelectObject(dc, GetStockObject(DC_BRUSH));
        // The stock brush takes the colour without a new brush for each paint. It is restored
        // because the off-screen context lives on between paints.
        COLORREF colour = SetDCBrushColor(dc, m->background);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        SetDCBrushColor(dc, colour);
        SelectObject(dc, before);
    }
    if (!gZonesMade) {
        return;
    }
    KxDlgRect area{client.left, client.top, client.right, client.bottom};
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    auto select = [dc](int zone) {
        SelectObject(dc, gZonePens[zone]);
        SelectObject(dc, gZoneBrushes[zone]);
    };
    // Limited for drawing only: m->value keeps what was set, and MTR_GETVALUE returns it even
    // outside the range.
    int32_t value = ClampMeterValue(m->value, m->minimum, m->maximum);
    if (MeterDrawsSolid(m->geometry, m->style)) {
        select(MeterSolidZone(value, m->warn, m->over));
        RECT bar = ToRect(MeterSolidRect(area, m->geometry, value, m->minimum, m->maximum));
        Rectangle(dc, bar.left, bar.top, bar.right, bar.bottom);
    } else {
        // No zone is -1, so the first segment selects its pen and brush, and later ones do so just
        // when the zone changes: zones 0, 0, 0, 3, 3 make two selections.
        int current = -1;
        int32_t span = MeterSpan(m->minimum, m->maximum);
        for (int32_t i = 1; i <= span; ++i) {
            int zone = MeterSegmentZone(i, value, m->minimum, m->maximum, m->warn, m->over);
            if (zone != current) {
                select(zone);
                current = zone;
            }
            RECT segment = ToRect(MeterSegmentRect(area, m->geometry, i));
            Rectangle(dc, segment.left, segment.top, segment.right, segment.bottom);
        }
    }
    // The zone objects must not stay selected in the surface, or DeleteZones could not delete
    // them.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

LRESULT Create(HWND window, const CREATESTRUCTW* create)
{
    std::unique_ptr<METERINFO> m(new (std::nothrow) METERINFO);
    if (!m) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    m->window = window;
    m->id = GetDlgCtrlID(window);
    m->style = static_cast<uint32_t>(create->style);
    RECT client;
    GetClientRect(window, &client);
    m->offscreen.reset(new (std::nothrow) KxMemoryDC(client.right, client.bottom));
    if (!m->offscreen) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    // Storing the entry may throw, so the pointer is released only afterwards. From then on
    // WM_DESTROY is what deletes the meter.
    Meters().FindOrInsert(window, nullptr) = m.get();
    m.release();
    return 0;
}

LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        return Create(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    }
    METERINFO* m = FindMeter(window);
    // Messages before WM_CREATE and after WM_DESTROY, such as WM_NCCREATE and WM_NCDESTROY, have
    // no state and get the default handling.
    if (!m) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_SIZE: {
        Recompute(m);
        // WM_PAINT copies the whole client area from the surface, so the surface has to follow its
        // size.
        m->offscreen->Resize(LOWORD(lParam), HIWORD(lParam));
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    }
    case WM_ENABLE:
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased: Draw covers the whole client area, and a separate
        // erase would flicker.
        return 1;
    case WM_DESTROY:
        // Unlisted before it is deleted, so a lookup cannot return a freed meter.
        Meters().Remove(window);
        delete m;
        return 0;
    case WM_PAINT: {
        Recompute(m);
        RECT client;
        GetClientRect(window, &client);
        // The full picture is drawn off-screen first; the context from BeginPaint then clips the
        // copy to the part that needs painting.
        Draw(m, m->offscreen->Dc(), client);
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        BitBlt(dc, 0, 0, client.right, client.bottom, m->offscreen->Dc(), 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    case MTR_SETRANGE:
        UnpackMeterRange(static_cast<uint32_t>(wParam), &m->minimum, &m->maximum);
        // A non-zero lParam also fits the window to the new range, so the geometry is recomputed
        // before the size is derived from it. SWP_SHOWWINDOW makes a hidden meter visible here.
        if (lParam) {
            Recompute(m);
            RECT client;
            GetClientRect(window, &client);
            KxMeterSize size = MeterResizedSize(client.right, client.bottom, m->geometry, m->minimum, m->maximum);
            SetWindowPos(window, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
        }
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case MTR_GETRANGE:
        return static_cast<LRESULT>(PackMeterPair(m->minimum, m->maximum));
    case MTR_SETVALUE:
        m->value = static_cast<int32_t>(wParam);
        // With lParam zero the new value is stored and appears at the next paint.
        if (lParam) {
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case MTR_GETVALUE:
        return m->value;
    case MTR_SETZONES:
        // Both words are unsigned, so the limits lie between 0 and 65535: 0x00090007 sets warn to
        // 7 and over to 9.
        m->warn = LOWORD(wParam);
        m->over = HIWORD(wParam);
        if (lParam) {
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case MTR_GETZONES:
        return static_cast<LRESULT>(PackMeterPair(m->warn, m->over));
    case MTR_SETBKCOLOR: {
        COLORREF before = m->background;
        m->background = static_cast<COLORREF>(wParam);
        if (lParam) {
            InvalidateRect(window, nullptr, FALSE);
        }
        // The former colour is returned so that a caller can put it back.
        return static_cast<LRESULT>(before);
    }
    case MTR_GETBARRECT:
        if (lParam) {
            // The stored geometry may be out of date, as MTR_SETRANGE with a zero lParam does not
            // recompute it.
            Recompute(m);
            RECT client;
            GetClientRect(window, &client);
            KxDlgRect bar = MeterBarRect({client.left, client.top, client.right, client.bottom}, m->geometry,
                                         m->minimum, m->maximum);
            *reinterpret_cast<RECT*>(lParam) = ToRect(bar);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK MeterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return Handle(window, message, wParam, lParam);
    } catch (...) {
        KxDlgTrace("KXMETER: exception at message 0x%X\n", message);
        // Answering -1 makes the window's creation fail, so no meter is left without its state.
        if (message == WM_CREATE) {
            return -1;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

bool RegisterMeterClass(HINSTANCE instance)
{
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_DBLCLKS;
    c.lpfnWndProc = MeterProc;
    c.hInstance = instance;
    // The system reads such a small handle as a colour index plus one; zero would mean no brush.
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    c.lpszClassName = KX_METER_CLASS;
    // A class that is already registered counts as success, so a repeated call returns true as
    // well. The error is read only after a failed registration.
    bool registered = RegisterClassExW(&c) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    if (registered) {
        MakeZones();
    }
    return registered;
}

void UnregisterMeterClass(HINSTANCE instance)
{
    // The class goes first, so no new meter can be created while the zone objects are deleted.
    UnregisterClassW(KX_METER_CLASS, instance);
    DeleteZones();
}

IKxDlgCtrl* KxMeterAdapterFactory(HWND window, void*, KxDlgImplWin32*)
{
    // Room for 128 characters and the terminator, which the returned length leaves out. A window
    // of another class gives nullptr.
    wchar_t name[129];
    int n = GetClassNameW(window, name, 129);
    if (n > 0 && ClassNameIs(AsU16(std::wstring_view(name, static_cast<size_t>(n))), u"KXMETER")) {
        return new (std::nothrow) KxHWNDMeterAdapter(window);
    }
    return nullptr;
}

int32_t KxHWNDMeterAdapter::GetId()
{
    return CtrlId(_window);
}

void KxHWNDMeterAdapter::Enable(bool enable)
{
    CtrlEnable(_window, enable);
}

bool KxHWNDMeterAdapter::IsEnabled()
{
    return CtrlIsEnabled(_window);
}

void KxHWNDMeterAdapter::Show(bool show)
{
    CtrlShow(_window, show);
}

bool KxHWNDMeterAdapter::IsVisible()
{
    return CtrlIsVisible(_window);
}

int32_t KxHWNDMeterAdapter::SetValue(int32_t value)
{
    // An unchanged value is not sent, so setting it repeatedly causes no repaint.
    if (value != static_cast<int32_t>(SendMessageW(_window, MTR_GETVALUE, 0, 0))) {
        SendMessageW(_window, MTR_SETVALUE, static_cast<WPARAM>(value), 1);
    }
    return 0;
}

int32_t KxHWNDMeterAdapter::GetValue()
{
    _lastError = 0;
    return static_cast<int32_t>(SendMessageW(_window, MTR_GETVALUE, 0, 0));
}

int32_t KxHWNDMeterAdapter::GetText(char* buffer, uint32_t* length)
{
    // A meter has no text: the caller gets length 0, and an empty string if there is room for its
    // terminator. Without a length the buffer's size is unknown, so it is left untouched.
    if (length) {
        if (buffer && *length > 0) {
            buffer[0] = 0;
        }
        *length = 0;
    }
    return -3;
}

int32_t KxHWNDMeterAdapter::Command(int32_t op, int32_t a, int32_t b, float, float, void*, void*)
{
    switch (op) {
    // Operation 101 asks for a resize and repaint along with the range, while 102 stores the zone
    // limits and leaves them to appear at the next paint.
    case 101:
        SendMessageW(_window, MTR_SETRANGE, PackMeterPair(a, b), 1);
        return 0;
    case 102:
        SendMessageW(_window, MTR_SETZONES, PackMeterPair(a, b), 0);
        return 0;
    default:
        _lastError = -3;
        return -1;
    }
}
