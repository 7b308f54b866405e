// The applet's message entry, over a host that does the platform's part:
// the single-instance start and end, the main dialog, icons and texts.
#pragma once

#include <cstddef>
#include <cstdint>

// Control Panel messages.
inline constexpr uint32_t kCplInit = 1;
inline constexpr uint32_t kCplGetCount = 2;
inline constexpr uint32_t kCplInquire = 3;
inline constexpr uint32_t kCplDblClk = 5;
inline constexpr uint32_t kCplExit = 7;
inline constexpr uint32_t kCplNewInquire = 8;
inline constexpr uint32_t kCplStartWParms = 10;

// Resource ids of the panel.
inline constexpr int32_t kPanelIconId = 110;
inline constexpr int32_t kPanelNameId = 103;
inline constexpr int32_t kPanelInfoId = 104;
inline constexpr int32_t kDriverTabTextId = 107;
inline constexpr int32_t kMainDialogId = 101;

#pragma pack(push, 1)

// The platform's CPLINFO and NEWCPLINFOW, byte-packed as it declares them.
struct KxCplInfo {
    int32_t idIcon;
    int32_t idName;
    int32_t idInfo;
    intptr_t lData;
};

struct KxNewCplInfo {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwHelpContext;
    intptr_t lData;
    void* hIcon;
    char16_t szName[32];
    char16_t szInfo[64];
    char16_t szHelpFile[128];
};

#pragma pack(pop)

class KxAppletHost {
  public:
    virtual ~KxAppletHost() = default;
    // Whether this process may run the panel (single instance).
    virtual bool InitApplet() = 0;
    virtual void ExitApplet() = 0;
    // Creates the main dialog, runs it modally and centred, destroys it.
    virtual void RunMainDialog(void* owner, int32_t productId) = 0;
    virtual void* LoadPanelIcon() = 0;
    // String resource id into out (terminated, at most capacity - 1 units).
    virtual void LoadText(int32_t id, char16_t* out, uint32_t capacity) = 0;
};

// The requested product id, kept across messages.
struct KxAppletState {
    uint32_t requestedProductId = 0;
};

// CPlApplet's work for one message.
int32_t KxAppletMessage(KxAppletHost& host, KxAppletState& state, void* hwndCPl, uint32_t message,
                        intptr_t lParam1, intptr_t lParam2);

// The decimal value of a start parameter: leading white space and a sign
// accepted, stopping at the first non-digit; no digits give 0. Values
// beyond 32 bits saturate. A null text gives 0.
uint32_t ParseStartProductId(const char16_t* text);
