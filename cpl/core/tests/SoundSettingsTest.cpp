/*
 * Checks how the path of control.exe is built from the system folder into a buffer of limited
 * size, and the fixed command line that goes with it.
 */
#include <string>

#include <gtest/gtest.h>

#include "SoundSettings.h"

namespace {

TEST(SoundSettings, ProgramInTheSystemFolder) {
    char16_t path[kSoundSettingsPathChars];
    ASSERT_TRUE(SoundSettingsProgram(u"C:\\windows\\system32", path, kSoundSettingsPathChars));
    EXPECT_EQ(std::u16string(path), u"C:\\windows\\system32\\control.exe");
    // A folder that already ends in a backslash gets no second one.
    ASSERT_TRUE(SoundSettingsProgram(u"C:\\", path, kSoundSettingsPathChars));
    EXPECT_EQ(std::u16string(path), u"C:\\control.exe");
}

TEST(SoundSettings, NoFolderOrNoRoomStartsNothing) {
    char16_t path[16];
    EXPECT_FALSE(SoundSettingsProgram(u"", path, 16));
    EXPECT_FALSE(SoundSettingsProgram(nullptr, path, 16));
    // Ten units of folder, a backslash and eleven units of file name make 22, too many for 16.
    EXPECT_FALSE(SoundSettingsProgram(u"C:\\windows", path, 16));
    EXPECT_FALSE(SoundSettingsProgram(u"C:\\", path, 14));
    EXPECT_TRUE(SoundSettingsProgram(u"C:\\", path, 15)); // 14 units and the terminator
    EXPECT_EQ(std::u16string(path), u"C:\\control.exe");
}

TEST(SoundSettings, CommandLine) {
    EXPECT_EQ(std::u16string(kSoundSettingsCommandLine), u"control.exe /name Microsoft.AudioDevicesAndSoundThemes");
}

} // namespace
