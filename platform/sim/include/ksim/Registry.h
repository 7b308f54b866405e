// The simulated registry: keys by path, typed values. One store is installed at a time
// (the machine's); it outlives driver loads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cstdint>

namespace ksim {

struct SimRegistryValue {
    uint32_t type = 0; // REG_DWORD, REG_BINARY, ...
    std::vector<uint8_t> data;
};

class SimRegistry {
public:
    SimRegistry();
    ~SimRegistry(); // uninstalls itself when installed
    SimRegistry(const SimRegistry&) = delete;
    SimRegistry& operator=(const SimRegistry&) = delete;

    // Key paths are case-insensitive; value names too.
    void SetDword(const std::u16string& key, const std::u16string& name, uint32_t value);
    std::optional<uint32_t> GetDword(const std::u16string& key, const std::u16string& name) const;
    void SetValue(const std::u16string& key, const std::u16string& name, SimRegistryValue value);
    std::optional<SimRegistryValue> GetValue(const std::u16string& key,
                                             const std::u16string& name) const;
    bool Remove(const std::u16string& key, const std::u16string& name);
    std::vector<std::u16string> ValueNames(const std::u16string& key) const;

    // The store the framework's registry calls use (a process-wide default when none).
    static SimRegistry& Current();
    void Install();

    // The Parameters key of a driver service.
    static std::u16string ParametersKey(const std::u16string& serviceName);

private:
    static std::u16string Fold(const std::u16string& s);
    mutable std::mutex mutex_;
    std::map<std::u16string, std::map<std::u16string, SimRegistryValue>> keys_;
    SimRegistry* previous_ = nullptr;
    bool installed_ = false;
};

} // namespace ksim
