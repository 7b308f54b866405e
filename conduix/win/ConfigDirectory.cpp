#include "ConfigDirectory.h"

#include "kxutil/KxFolders.h"

int32_t GetConfigDirectory(KxString& out) {
    KxString folder;
    const int32_t status = GetCommonAppDataPath(folder);
    if (status != 0) {
        out = KxString();
        return status;
    }
    folder.AppendPathSeparator();
    folder.Append("Harrowen\\Conduix\\");
    out = folder;
    return 0;
}
