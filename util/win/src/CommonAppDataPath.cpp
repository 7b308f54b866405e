/*
 * Asks the shell for the machine-wide application-data folder; the result is emptied first, so a
 * failed call leaves no earlier text behind.
 */
#include "kxutil/KxFolders.h"

#include <windows.h>
#include <shlobj.h>

#include "kxutil/KxStatus.h"

int32_t GetCommonAppDataPath(KxString& out)
{
    out = KxString();
    wchar_t folder[4096] = {};
    HRESULT result = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                      SHGFP_TYPE_CURRENT, folder);
    if (FAILED(result)) {
        return kKxStatusNotFound;
    }
    out = KxString(folder);
    return kKxStatusSuccess;
}
