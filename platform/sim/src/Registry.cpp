// The simulated registry store.
#include "ksim/Registry.h"

#include "kplat/WdfDriver.h"

namespace ksim {
namespace {

// Keeps registry values in memory under a key path and a value name, both folded so that lookups
// ignore ASCII case. Install puts a store in front of the current one and the destructor brings
// the earlier one back; Current returns the installed store or a lasting fallback. InstallMutex
// guards that chain, while each store's mutex_ guards its own values. The DWORD calls are a
// byte-order layer over SetValue and GetValue.
std::mutex& InstallMutex() {
    static std::mutex m;
    return m;
}
SimRegistry*& Installed() {
    static SimRegistry* current = nullptr;
    return current;
}

} // namespace

SimRegistry::SimRegistry() = default;

SimRegistry::~SimRegistry() {
    std::lock_guard<std::mutex> lock(InstallMutex());
    // Only the store in front is unlinked, so stores have to be destroyed in the reverse order of
    // their Install calls.
    if (installed_ && Installed() == this)
        Installed() = previous_;
}

void SimRegistry::Install() {
    std::lock_guard<std::mutex> lock(InstallMutex());
    // Without this test a repeated Install would make the store its own previous_.
    if (Installed() == this)
        return;
    previous_ = Installed();
    Installed() = this;
    installed_ = true;
}

SimRegistry& SimRegistry::Current() {
    static SimRegistry* fallback = new SimRegistry;
    std::lock_guard<std::mutex> lock(InstallMutex());
    // The lock ends with the return, so the installed store must outlive the use of this
    // reference.
    return Installed() ? *Installed() : *fallback;
}

std::u16string SimRegistry::ParametersKey(const std::u16string& serviceName) {
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName +
           u"\\Parameters";
}

std::u16string SimRegistry::Fold(const std::u16string& s) {
    std::u16string out = s;
    for (auto& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return out;
}

void SimRegistry::SetValue(const std::u16string& key, const std::u16string& name,
                           SimRegistryValue value) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[Fold(key)][Fold(name)] = std::move(value);
}

std::optional<SimRegistryValue> SimRegistry::GetValue(const std::u16string& key,
                                                      const std::u16string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto k = keys_.find(Fold(key));
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.find(Fold(name));
    if (v == k->second.end())
        return std::nullopt;
    return v->second;
}

void SimRegistry::SetDword(const std::u16string& key, const std::u16string& name, uint32_t value) {
    SimRegistryValue v;
    v.type = REG_DWORD;
    v.data.resize(4);
    // Stored low byte first: 0x12345678 becomes 78 56 34 12, and GetDword reverses this.
    for (int i = 0; i < 4; ++i)
        v.data[i] = static_cast<uint8_t>(value >> (8 * i));
    SetValue(key, name, std::move(v));
}

std::optional<uint32_t> SimRegistry::GetDword(const std::u16string& key,
                                              const std::u16string& name) const {
    auto v = GetValue(key, name);
    // A value of another type or length is treated like a missing one.
    if (!v || v->type != REG_DWORD || v->data.size() != 4)
        return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(v->data[i]) << (8 * i);
    return value;
}

bool SimRegistry::Remove(const std::u16string& key, const std::u16string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto k = keys_.find(Fold(key));
    return k != keys_.end() && k->second.erase(Fold(name)) > 0;
}

std::vector<std::u16string> SimRegistry::ValueNames(const std::u16string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::u16string> names;
    auto k = keys_.find(Fold(key));
    if (k != keys_.end())
        for (const auto& [name, value] : k->second)
            names.push_back(name);
    return names;
}

} // namespace ksim
