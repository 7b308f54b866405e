// Status codes of the dialog framework (0 = success).
#pragma once

#include <cstdint>

enum KxDlgStatus : int32_t {
    KX_DLG_OK = 0,
    KX_DLG_ITEM_FAILED = -1189,     // an item operation of a list-like control failed
    KX_DLG_NO_WINDOW = -1190,       // the control has no window
    KX_DLG_SET_FAILED = -1191,      // setting a value or text failed
    KX_DLG_GET_FAILED = -1192,      // reading a value or text failed
    KX_DLG_UNSUPPORTED = -1193,     // the control does not support the operation
    KX_DLG_NO_PAGE = -1194,         // no such tab page
    KX_DLG_ALREADY_OPEN = -1195,    // the dialog is already open
    KX_DLG_NO_IMPL = -1196,         // the dialog has no implementation
    KX_DLG_CREATE_FAILED = -1197,   // not the UI thread, or the platform could not create it
    KX_DLG_NO_MEMORY = -1198,       // out of memory, or the caller's buffer is too small
    KX_DLG_INIT_REFUSED = -1199,    // the dialog's OnInit refused
    KX_DLG_CAPTION_FAILED = -1200,  // setting the dialog's caption failed
};
