/*
 * Forwards a dialog's opening, closing and timer calls to a window-side object and owns the map of
 * control adapters that goes with it. OnInit fills the map once the window exists, GetControl
 * reads it while the dialog is open, and OnDestroy empties it, so the same object can be opened
 * again. The event handlers are defaults for derived dialogs: they let OK and Cancel close the
 * dialog and leave messages unhandled.
 */
#include "kxdlg/KxDialog.h"

#include "FrameworkInternal.h"

KxDialog::KxDialog(HINSTANCE instance, uint16_t templateId, HWND owner, uint32_t flags)
    : _instance(instance), _impl(new KxDlgImplWin32(instance, templateId, owner, flags)), _map(new KxDlgMap)
{
    _impl->SetDialog(this);
}

KxDialog::~KxDialog()
{
    if (_impl && _impl->Hwnd()) {
        // Closing here would call back into a half-destroyed dialog: the
        // window goes without it.
        _impl->SetDialog(nullptr);
        DestroyWindow(_impl->Hwnd());
    }
    delete _impl;
    // Adapters are still filed here if the window was open until now, because OnDestroy did not
    // run with the dialog pointer cleared.
    if (_map) {
        for (KxDlgMap::Node* n = _map->First(); n; n = KxDlgMap::Next(n)) {
            delete n->value;
        }
    }
    delete _map;
}

int32_t KxDialog::CreateOwned(bool centre, IKxDlgCloseCallback* callback, void* data)
{
    return _impl ? _impl->CreateOwned(centre, callback, data) : KX_DLG_NO_IMPL;
}

int32_t KxDialog::DoModal(bool centre)
{
    return _impl ? _impl->DoModal(centre) : KX_DLG_NO_IMPL;
}

int32_t KxDialog::Create(bool centre, IKxDlgCloseCallback* callback, void* data)
{
    return _impl ? _impl->Create(centre, callback, data) : KX_DLG_NO_IMPL;
}

void KxDialog::Close(int32_t result)
{
    if (_impl) {
        _impl->Close(result);
    }
}

bool KxDialog::OnInit()
{
    if (_impl && _map) {
        _impl->BuildControlMap(_impl->Hwnd(), _map);
    }
    return true;
}

void KxDialog::OnDestroy()
{
    if (_impl) {
        _impl->StopTimer();
    }
    if (!_map) {
        return;
    }
    // Values are deleted and nulled before the nodes go, so a GetControl in between yields the
    // null control, not a stale pointer.
    for (KxDlgMap::Node* n = _map->First(); n; n = KxDlgMap::Next(n)) {
        delete n->value;
        n->value = nullptr;
    }
    while (!_map->IsEmpty()) {
        _map->Remove(_map->First()->key);
    }
}

bool KxDialog::OnCommand(int32_t)
{
    return false;
}

void KxDialog::OnChange(int32_t, bool) {}

void KxDialog::OnFocus(int32_t, bool) {}

void KxDialog::OnEvent(int32_t, void*) {}

void KxDialog::OnTimer(uint32_t) {}

bool KxDialog::OnOK()
{
    return true;
}

bool KxDialog::OnCancel()
{
    return true;
}

bool KxDialog::OnReserved()
{
    return true;
}

bool KxDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT*)
{
    return false;
}

IKxDlgCtrl* KxDialog::GetControl(uint32_t id)
{
    if (!_map) {
        return nullptr;
    }
    KxDlgMap::Node* n = _map->Find(id);
    // An unknown id gives the shared null control, so a caller can use the result unchecked as
    // long as the map exists.
    return n && n->value ? n->value : KxNullCtrl::Instance();
}

void KxDialog::SetTimer(uint32_t period)
{
    if (_impl) {
        _impl->StartTimer(period);
    }
}

HWND KxDialog::Hwnd() const
{
    return _impl ? _impl->Hwnd() : nullptr;
}

KxNullCtrl* KxNullCtrl::Instance()
{
    static KxNullCtrl instance;
    return &instance;
}

int32_t KxNullCtrl::GetText(char*, uint32_t* length)
{
    if (length) {
        *length = 0;
    }
    return KX_DLG_UNSUPPORTED;
}
