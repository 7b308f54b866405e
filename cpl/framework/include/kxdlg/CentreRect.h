// Where a window goes when it is centred on a reference rectangle and kept
// inside a monitor's work area; its size does not change.
#pragma once

#include "kxdlg/KxDlgRect.h"

KxDlgRect CentreRect(const KxDlgRect& window, const KxDlgRect& reference, const KxDlgRect& workArea);
