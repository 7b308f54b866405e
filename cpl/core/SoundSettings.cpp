/*
 * Builds the full path of control.exe in the caller's buffer, checking before each unit that room
 * for the terminator remains.
 */
#include "SoundSettings.h"

bool SoundSettingsProgram(const char16_t* systemFolder, char16_t* out, uint32_t capacity) {
    static const char16_t kProgram[] = u"control.exe";
    if (systemFolder == nullptr || systemFolder[0] == 0 || capacity == 0) {
        return false;
    }
    uint32_t n = 0;
    for (; systemFolder[n] != 0; ++n) {
        if (n + 1 >= capacity) {
            return false;
        }
        out[n] = systemFolder[n];
    }
    // The folder is not empty, so n is at least 1 here; "C:\" keeps its single backslash.
    if (out[n - 1] != u'\\') {
        if (n + 1 >= capacity) {
            return false;
        }
        out[n++] = u'\\';
    }
    for (const char16_t* p = kProgram; *p != 0; ++p) {
        if (n + 1 >= capacity) {
            return false;
        }
        out[n++] = *p;
    }
    out[n] = 0;
    return true;
}
