// regsvr32, the platform's own tool, registers and unregisters the driver;
// a registration that cannot be written fails.
#include <gtest/gtest.h>

#include <cwctype>

#include "WinePrefixSupport.h"

namespace {

const std::wstring kClass = L"CLSID\\{A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}";
const std::wstring kDriverKey = L"SOFTWARE\\ASIO\\ASIO TORVIX";

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

TEST(AsioWineRegistration, Regsvr32WritesTheFourKeysAndValuesAndRemovesThem) {
    const std::wstring dll = BuildFile(KX_ASIO_DLL);
    ASSERT_EQ(RunProcess(L"regsvr32.exe /s \"" + dll + L"\""), 0);
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, kClass, nullptr), L"ASIO TORVIX");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, kClass + L"\\InprocServer32", nullptr), Lower(dll));
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, kClass + L"\\InprocServer32", L"ThreadingModel"),
              L"Apartment");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kDriverKey, L"CLSID"),
              L"{A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kDriverKey, L"Description"), L"ASIO TORVIX");

    ASSERT_EQ(RunProcess(L"regsvr32.exe /s /u \"" + dll + L"\""), 0);
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClass));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO"));
}

// The driver's key cannot be written under a volatile "SOFTWARE\ASIO": the
// system refuses a lasting key below a volatile one.
TEST(AsioWineRegistration, AKeyThatCannotBeWrittenFailsTheRegistration) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO");
    HKEY asio = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &asio, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(asio);
    const std::wstring dll = BuildFile(KX_ASIO_DLL);
    EXPECT_NE(RunProcess(L"regsvr32.exe /s \"" + dll + L"\""), 0);

    // The export itself; this program's command line carries /s, so no box.
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr);
    auto reg = ExportOf<HRESULT(STDAPICALLTYPE*)()>(module, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(), static_cast<HRESULT>(0x80040201)); // SELFREG_E_CLASS
    FreeLibrary(module);

    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClass)); // nothing half-written
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO");
}

} // namespace
