// DllRegisterServer and DllUnregisterServer over a registry in memory.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "AsioRegistration.h"

namespace {

const std::string kClass = "CLSID\\{A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}";
const std::string kServer = kClass + "\\InprocServer32";
const std::string kDriver = "SOFTWARE\\ASIO\\ASIO TORVIX";

// Stands in for both the registry and the module lookup behind the port, so a test can set what
// the system answers and then read back what registration left. Keys lie flat in a map by root and
// full path, so the tree exists just as shared prefixes: SetString has to make parents itself and
// DeleteTree has to match by prefix. Paths compare case-sensitively, unlike in the Windows
// registry.
class MemoryRegistry : public AsioRegistrationPort {
  public:
    using Key = std::pair<AsioRegistryRoot, std::string>;
    // A key may be present with no values at all, as a parent is; KeyExists counts it too.
    std::map<Key, std::map<std::string, std::string>> keys; // value "" is the default
    // Matched by exact key, with no inheritance: locking kServer refuses writes to kServer but
    // still lets DeleteTree remove it through kClass. DeleteTree refuses a locked key as well.
    std::set<Key> readOnly;                                 // SetString there fails
    bool moduleLoaded = true;
    std::string modulePath = "C:\\Program Files\\Kelmor\\TorvixAsio_OnConduix_x64.DLL";
    bool silent = false;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<std::string> moduleQueries;

    bool ModulePath(const char* moduleName, std::string* path) override {
        moduleQueries.emplace_back(moduleName);
        *path = modulePath;
        // The path is filled in even when the answer is false, so the caller has to go by the
        // result and not by the text.
        return moduleLoaded;
    }
    int32_t SetString(AsioRegistryRoot root, const std::string& key, const char* name,
                      const std::string& value) override {
        // Refused before any parent is made, so a failed write leaves no trace in the map.
        if (readOnly.count({root, key}) != 0) {
            return 5; // access denied
        }
        // Parents come into being with the key.
        for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) {
            // operator[] adds an empty key or leaves an existing one with its values. For
            // SOFTWARE\ASIO\ASIO TORVIX this makes SOFTWARE, then SOFTWARE\ASIO.
            keys[{root, key.substr(0, at)}];
        }
        // A null name means the key's default value, stored under "".
        keys[{root, key}][name != nullptr ? name : ""] = value;
        return 0;
    }
    bool KeyExists(AsioRegistryRoot root, const std::string& key) override {
        return keys.count({root, key}) != 0;
    }
    int32_t DeleteTree(AsioRegistryRoot root, const std::string& key) override {
        if (readOnly.count({root, key}) != 0) {
            return 5;
        }
        for (auto it = keys.begin(); it != keys.end();) {
            // The added backslash keeps siblings apart: deleting SOFTWARE\ASIO\X takes
            // SOFTWARE\ASIO\X\Y but leaves SOFTWARE\ASIO\X2.
            const bool inside = it->first.first == root &&
                                (it->first.second == key || it->first.second.rfind(key + "\\", 0) == 0);
            // erase returns the following entry, so the walk goes on without touching the iterator
            // it has just invalidated.
            it = inside ? keys.erase(it) : std::next(it);
        }
        // Deleting an absent key also ends here with 0.
        return 0;
    }
    bool Silent() override { return silent; }
    void ShowMessage(const char* caption, const char* text) override {
        boxes.emplace_back(caption, text);
    }
    std::string Value(AsioRegistryRoot root, const std::string& key, const std::string& name) {
        auto it = keys.find({root, key});
        if (it == keys.end() || it->second.count(name) == 0) {
            return "<none>";
        }
        return it->second.at(name);
    }
};

const auto CR = AsioRegistryRoot::ClassesRoot;
const auto LM = AsioRegistryRoot::LocalMachine;

TEST(AsioRegistration, WritesTheClassAndTheDriversKey) {
    MemoryRegistry r;
    EXPECT_EQ(AsioRegisterServer(kDriverInfo, r), kAsioSelfRegOk);
    EXPECT_EQ(r.moduleQueries, std::vector<std::string>{"TorvixAsio_OnConduix_x64.dll"});
    EXPECT_EQ(r.Value(CR, kClass, ""), "ASIO TORVIX");
    // The module path comes in mixed case and has to be stored in lower case.
    EXPECT_EQ(r.Value(CR, kServer, ""), "c:\\program files\\kelmor\\torvixasio_onconduix_x64.dll");
    EXPECT_EQ(r.Value(CR, kServer, "ThreadingModel"), "Apartment");
    EXPECT_EQ(r.Value(LM, kDriver, "CLSID"), "{A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}");
    EXPECT_EQ(r.Value(LM, kDriver, "Description"), "ASIO TORVIX");
    EXPECT_TRUE(r.boxes.empty());
}

TEST(AsioRegistration, UnregistrationRemovesBothKeysAndLeavesTheRest) {
    MemoryRegistry r;
    // A neighbour under the same parent: unregistration must take the driver's own key and not
    // SOFTWARE\ASIO as a whole.
    r.SetString(LM, "SOFTWARE\\ASIO\\Other", "CLSID", "{x}");
    ASSERT_EQ(AsioRegisterServer(kDriverInfo, r), kAsioSelfRegOk);
    EXPECT_EQ(AsioUnregisterServer(kDriverInfo, r), kAsioSelfRegOk);
    EXPECT_FALSE(r.KeyExists(CR, kClass));
    EXPECT_FALSE(r.KeyExists(CR, kServer));
    EXPECT_FALSE(r.KeyExists(LM, kDriver));
    EXPECT_EQ(r.Value(LM, "SOFTWARE\\ASIO\\Other", "CLSID"), "{x}");
    // Nothing to remove is no failure.
    EXPECT_EQ(AsioUnregisterServer(kDriverInfo, r), kAsioSelfRegOk);
    MemoryRegistry empty;
    EXPECT_EQ(AsioUnregisterServer(kDriverInfo, empty), kAsioSelfRegOk);
    EXPECT_TRUE(empty.boxes.empty());
}

TEST(AsioRegistration, FailuresReturnAFailureAndSayWhy) {
    // Each row breaks one step and expects that step's code in the box. The first row supplies a
    // path although the module is not loaded, so -101 can come from the lookup's result alone.
    const struct {
        const char* what;
        bool loaded;
        std::string path;
        std::vector<MemoryRegistry::Key> readOnly;
        const char* text;
    } cases[] = {
        {"not loaded", false, "x", {}, "Register Server failed ! (-101)"},
        {"no file name", true, "", {}, "Register Server failed ! (-102)"},
        {"class key", true, "c:\\a.dll", {{CR, kServer}}, "Register Server failed ! (-105)"},
        {"driver key", true, "c:\\a.dll", {{LM, kDriver}}, "Register Server failed ! (-106)"},
    };
    for (const auto& c : cases) {
        MemoryRegistry r;
        r.moduleLoaded = c.loaded;
        r.modulePath = c.path;
        r.readOnly.insert(c.readOnly.begin(), c.readOnly.end());
        EXPECT_EQ(AsioRegisterServer(kDriverInfo, r), kAsioSelfRegFailed) << c.what;
        // Must stop the test here when no box came, because boxes[0] is read next.
        ASSERT_EQ(r.boxes.size(), 1u) << c.what;
        EXPECT_EQ(r.boxes[0].first, "ASIO TORVIX");
        EXPECT_EQ(r.boxes[0].second, c.text);
        // Nothing half-written stays behind.
        EXPECT_FALSE(r.KeyExists(CR, kClass)) << c.what;
        EXPECT_FALSE(r.KeyExists(LM, kDriver)) << c.what;
    }
}

TEST(AsioRegistration, SilenceShowsNoBoxButStillFails) {
    MemoryRegistry r;
    r.silent = true;
    r.readOnly.insert({LM, kDriver});
    EXPECT_EQ(AsioRegisterServer(kDriverInfo, r), kAsioSelfRegFailed);
    EXPECT_TRUE(r.boxes.empty());
}

TEST(AsioRegistration, UnregistrationFailures) {
    MemoryRegistry r;
    r.moduleLoaded = false;
    EXPECT_EQ(AsioUnregisterServer(kDriverInfo, r), kAsioSelfRegFailed);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].second, "Unregister Server failed ! (-101)");

    MemoryRegistry locked;
    ASSERT_EQ(AsioRegisterServer(kDriverInfo, locked), kAsioSelfRegOk);
    // Locked after a successful registration, so the refusal hits the delete and not the write.
    locked.readOnly.insert({LM, kDriver});
    EXPECT_EQ(AsioUnregisterServer(kDriverInfo, locked), kAsioSelfRegFailed);
    EXPECT_EQ(locked.boxes.back().second, "Unregister Server failed ! (-106)");
}

TEST(AsioRegistration, ClassIdText) {
    EXPECT_EQ(AsioClassIdText(kDriverInfo.classId), "{A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}");
    // Small numbers show the zero padding and the grouping: bytes 4 and 5 form the fourth group,
    // 0405, and 10 and 11 come out as upper-case 0A and 0B.
    EXPECT_EQ(AsioClassIdText(AsioGuid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}),
              "{00000001-0002-0003-0405-060708090A0B}");
}

} // namespace
