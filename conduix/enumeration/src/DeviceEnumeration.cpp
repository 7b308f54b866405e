#include "conduix/DeviceEnumeration.h"

#include <cstring>

#include "conduix/HardwareId.h"

namespace {

// Ancestors looked at above a device before the walk gives up.
constexpr int kMaxParentLevels = 64;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Copies text with its terminator when it has at most maxChars characters.
template <size_t N> bool CopyWhole(const std::u16string& text, size_t maxChars, char16_t (&field)[N]) {
    static_assert(N > 0);
    if (text.size() > maxChars || text.size() >= N)
        return false;
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
    return true;
}

// A name, cut to what the field holds.
template <size_t N> void CopyCut(const char16_t* text, size_t maxChars, char16_t (&field)[N]) {
    std::memset(field, 0, sizeof(field));
    for (size_t i = 0; i < maxChars && i + 1 < N && text[i] != 0; ++i)
        field[i] = text[i];
}

// Whether the walk from devInst upward meets ancestor.
bool IsAtOrBelow(IDeviceTree& tree, uint32_t devInst, uint32_t ancestor) {
    uint32_t current = devInst;
    for (int level = 0; current != 0 && level <= kMaxParentLevels; ++level) {
        if (current == ancestor)
            return true;
        uint32_t parent = 0;
        if (!tree.Parent(current, &parent))
            return false;
        current = parent;
    }
    return false;
}

} // namespace

bool SameTextIgnoringCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (Lower(*a) != Lower(*b))
            return false;
        if (*a == 0)
            return true;
    }
}

std::unique_ptr<ConduixDeviceDescriptor> CreateDeviceDescriptor(IDeviceTree& tree,
                                                                const ProductConfigured& configured,
                                                                uint32_t devInst,
                                                                const std::u16string& usbPath) {
    std::u16string hardwareIds;
    if (!tree.HardwareIds(devInst, &hardwareIds))
        return nullptr;
    std::u16string description;
    if (!tree.Description(devInst, &description))
        return nullptr;
    // The first of the zero-separated ids.
    const UsbIds ids = ParseUsbHardwareId(hardwareIds.c_str(), hardwareIds.size());
    if (!IsAcceptedVendor(ids.vendorId) || !configured || !configured(ids.productId))
        return nullptr;
    auto descriptor = std::make_unique<ConduixDeviceDescriptor>();
    std::memset(descriptor.get(), 0, sizeof(*descriptor));
    if (!CopyWhole(usbPath, kConduixInfoTextMaxChars, descriptor->info.usbInterfacePath))
        return nullptr;
    descriptor->info.size = kConduixDeviceInfoSize;
    descriptor->info.vendorId = ids.vendorId;
    descriptor->info.productId = ids.productId;
    descriptor->info.devInst = devInst;
    descriptor->devInst = devInst;
    const char16_t* name = ProductNameFor(ids.productId);
    CopyCut(name != nullptr ? name : description.c_str(), kConduixInfoTextMaxChars,
            descriptor->info.productName);
    return descriptor;
}

bool FindFunctionInterfacePath(IDeviceTree& tree, const KxGuid& interfaceClass, uint32_t devInst,
                               ConduixDeviceDescriptor* descriptor) {
    std::vector<TreeDevice> devices;
    if (!tree.PresentDevices(interfaceClass, &devices))
        return false;
    for (const TreeDevice& device : devices) {
        if (!IsAtOrBelow(tree, device.devInst, devInst))
            continue;
        std::u16string path;
        if (!tree.FirstInterface(device.devInst, interfaceClass, &path))
            return false;
        return CopyWhole(path, kConduixPathMaxChars, descriptor->functionInterfacePath);
    }
    return false;
}

DeviceList::DeviceList(IDeviceTree& tree, ProductConfigured configured)
    : _tree(tree), _configured(std::move(configured)) {}

void DeviceList::Enumerate(const char16_t* path, ConduixDeviceDescriptor** added) {
    if (added != nullptr)
        *added = nullptr;
    std::vector<TreeDevice> devices;
    if (!_tree.PresentDevices(UsbDeviceInterfaceGuid, &devices))
        return;
    for (const TreeDevice& device : devices) {
        for (const std::u16string& usbPath : device.interfacePaths) {
            if (usbPath.empty())
                continue;
            if (path != nullptr && !SameTextIgnoringCase(path, usbPath.c_str()))
                continue;
            auto descriptor = CreateDeviceDescriptor(_tree, _configured, device.devInst, usbPath);
            if (!descriptor || FindByUsbPath(descriptor->info.usbInterfacePath) != nullptr)
                continue;
            descriptor->info.id = _nextId++;
            _descriptors.push_back(std::move(descriptor));
            if (added != nullptr)
                *added = _descriptors.back().get();
        }
    }
}

DeviceList::PruneResult DeviceList::Prune() {
    PruneResult result;
    for (auto it = _descriptors.begin(); it != _descriptors.end();) {
        ConduixDeviceDescriptor* d = it->get();
        if (d->functionInterfacePath[0] != 0 ||
            FindFunctionInterfacePath(_tree, DeviceInterfaceGuid, d->devInst, d)) {
            ++it;
            continue;
        }
        if (FindFunctionInterfacePath(_tree, HidInterfaceGuid, d->devInst, d)) {
            result.hidFallbacks.push_back(d->info.id);
            ++it;
            continue;
        }
        result.dropped.push_back(d->info.id);
        it = _descriptors.erase(it);
    }
    return result;
}

ConduixDeviceDescriptor* DeviceList::FindById(uint32_t id) {
    for (auto& d : _descriptors)
        if (d->info.id == id)
            return d.get();
    return nullptr;
}

ConduixDeviceDescriptor* DeviceList::FindByUsbPath(const char16_t* path) {
    for (auto& d : _descriptors)
        if (SameTextIgnoringCase(d->info.usbInterfacePath, path))
            return d.get();
    return nullptr;
}

std::unique_ptr<ConduixDeviceDescriptor> DeviceList::Unlink(ConduixDeviceDescriptor* descriptor) {
    for (auto it = _descriptors.begin(); it != _descriptors.end(); ++it)
        if (it->get() == descriptor) {
            std::unique_ptr<ConduixDeviceDescriptor> taken = std::move(*it);
            _descriptors.erase(it);
            return taken;
        }
    return nullptr;
}
