#include "KxApplet.h"

#include <cstring>

namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

void FillInquire(KxCplInfo* info) {
    info->idIcon = kPanelIconId;
    info->idName = kPanelNameId;
    info->idInfo = kPanelInfoId;
    info->lData = 0;
}

void FillNewInquire(KxAppletHost& host, KxNewCplInfo* info) {
    std::memset(info, 0, sizeof(*info));
    info->dwSize = sizeof(KxNewCplInfo);
    info->hIcon = host.LoadPanelIcon();
    host.LoadText(kPanelNameId, info->szName, 32);
    host.LoadText(kPanelInfoId, info->szInfo, 64);
    info->szName[31] = 0;
    info->szInfo[63] = 0;
}

} // namespace

uint32_t ParseStartProductId(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    while (IsSpace(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == u'+' || *text == u'-') {
        negative = *text == u'-';
        ++text;
    }
    int64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        if (value > int64_t{INT32_MAX} + 1) {
            value = int64_t{INT32_MAX} + 1;
        }
    }
    if (negative) {
        value = -value;
    } else if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

int32_t KxAppletMessage(KxAppletHost& host, KxAppletState& state, void* hwndCPl, uint32_t message,
                        intptr_t, intptr_t lParam2) {
    switch (message) {
    case kCplInit:
        return host.InitApplet() ? 1 : 0;
    case kCplGetCount:
        return 1;
    case kCplInquire:
        if (lParam2 != 0) {
            FillInquire(reinterpret_cast<KxCplInfo*>(lParam2));
        }
        return 0;
    case kCplDblClk:
        host.RunMainDialog(hwndCPl, static_cast<int32_t>(state.requestedProductId & 0xFFFF));
        return 0;
    case kCplExit:
        host.ExitApplet();
        return 0;
    case kCplNewInquire:
        if (lParam2 != 0) {
            FillNewInquire(host, reinterpret_cast<KxNewCplInfo*>(lParam2));
        }
        return 0;
    case kCplStartWParms:
        state.requestedProductId = 0;
        if (lParam2 != 0) {
            state.requestedProductId = ParseStartProductId(reinterpret_cast<const char16_t*>(lParam2));
        }
        return 0;
    default:
        return 0;
    }
}
