// The system's sound settings, started by the program's full path in the
// system folder so that no search path can supply another control.exe.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSoundSettingsPathChars = 520;

// The command line passed to the program.
inline constexpr char16_t kSoundSettingsCommandLine[] = u"control.exe /name Microsoft.AudioDevicesAndSoundThemes";

// systemFolder + "\control.exe" into out; false when the folder is empty or
// the path does not fit.
bool SoundSettingsProgram(const char16_t* systemFolder, char16_t* out, uint32_t capacity);
