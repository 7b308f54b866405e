// controlPanel starts the system folder's Rundll32.exe by its full path with
// the applet's command line: a stand-in program there records both.
#include <gtest/gtest.h>

#include <objbase.h>

#include <asio/IAsio.h>

#include "WinePrefixSupport.h"

namespace {

// The stand-in takes the place of Rundll32.exe for one test.
class StandInRundll32 {
  public:
    // Deletes an old record first, so that a leftover cannot pass for a new run. The && keeps the
    // order: the program is replaced only after its copy has been saved, and ok tells whether both
    // copies succeeded.
    StandInRundll32() {
        _program = SystemFolder() + L"\\rundll32.exe";
        _saved = TempFile(L"kx-rundll32-saved.exe");
        record = TempFile(L"kx-rundll32-record.txt");
        DeleteFileW(record.c_str());
        ok = CopyInto(_program, _saved) && CopyInto(BuildFile(KX_RUNDLL32_STANDIN), _program);
        // Wine runs its own Rundll32 unless told to load the file's program.
        HKEY overrides = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &overrides, nullptr) == ERROR_SUCCESS) {
            const wchar_t native[] = L"native";
            RegSetValueExW(overrides, L"rundll32.exe", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(native), sizeof(native));
            RegCloseKey(overrides);
        }
        // Set in the test's own process, where the driver is loaded too; a child process started
        // with the inherited environment finds the record's path there.
        SetEnvironmentVariableW(L"KX_STANDIN_RECORD", record.c_str());
    }
    // Undoes the override and puts the saved program back before deleting the copy. The record
    // goes as well, so a test must read it while this object lives.
    ~StandInRundll32() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kOverrides, L"rundll32.exe");
        CopyInto(_saved, _program);
        DeleteFileW(_saved.c_str());
        DeleteFileW(record.c_str());
    }
    bool ok = false;
    std::wstring record;

  private:
    static constexpr const wchar_t* kOverrides = L"Software\\Wine\\DllOverrides";
    std::wstring _program, _saved;
};

// Asks the DLL's class factory directly, so the driver need not be registered. Returns null if the
// export or the factory is not available; otherwise the caller owns the one reference and must
// release it.
IASIO* CreateDriver(HMODULE module) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = ExportOf<GetClassObject>(module, "DllGetClassObject");
    // {A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}
    const CLSID id = {0xA7F3B219, 0x6C0E, 0x4D8A, {0xB5, 0x1F, 0x2E, 0x94, 0xC7, 0xD0, 0x18, 0x6B}};
    IClassFactory* factory = nullptr;
    if (get == nullptr || get(id, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
        return nullptr;
    }
    void* driver = nullptr;
    // The class id doubles as the interface id, which is the ASIO convention for drivers.
    factory->CreateInstance(nullptr, id, &driver);
    factory->Release();
    return static_cast<IASIO*>(driver);
}

TEST(AsioWineControlPanel, StartsTheSystemFoldersRundll32WithTheAppletsCommandLine) {
    // Declared before the driver is loaded, so it is destroyed last on the normal path, after
    // FreeLibrary.
    StubLibraryInPlace stub;
    ASSERT_TRUE(stub.ok);
    StandInRundll32 standIn;
    ASSERT_TRUE(standIn.ok);
    HMODULE module = LoadLibraryW(BuildFile(KX_ASIO_DLL).c_str());
    ASSERT_NE(module, nullptr);
    IASIO* driver = CreateDriver(module);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    // Zero means this was the last reference. DllCanUnloadNow must then agree before the module is
    // freed.
    EXPECT_EQ(driver->Release(), 0u);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    EXPECT_EQ(ExportOf<CanUnload>(module, "DllCanUnloadNow")(), S_OK);
    FreeLibrary(module);

    std::vector<uint8_t> bytes = ReadWholeFile(standIn.record);
    // The record is raw UTF-16 without a byte order mark, so its bytes are taken as wchar_t
    // directly. A missing file reads as empty and fails the newline check below.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    const size_t newline = text.find(L'\n');
    ASSERT_NE(newline, std::wstring::npos) << "the stand-in did not run";
    // Paths are compared without regard to case, since Windows file names ignore it. The command
    // line below must match exactly, including its final newline.
    EXPECT_EQ(_wcsicmp(text.substr(0, newline).c_str(), (SystemFolder() + L"\\rundll32.exe").c_str()),
              0);
    EXPECT_EQ(text.substr(newline + 1),
              L"Rundll32.exe shell32.dll,Control_RunDLL TessalyKelmorTORVIXControlPanel.cpl,0,50561\n");
}

} // namespace
