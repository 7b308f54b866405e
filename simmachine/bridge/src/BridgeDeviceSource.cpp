#include "kxbridge/BridgeDeviceSource.h"

#include "conduix/DeviceEnumeration.h"

namespace kxbridge {

namespace {

std::u16string Text(const char16_t* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return std::u16string(text, n);
}

} // namespace

std::vector<PresentDevice> BridgeDeviceSource::PresentDevices() {
    // The manager decides which products it serves.
    DeviceList list(_tree, [](uint16_t) { return true; });
    list.Enumerate(nullptr, nullptr);
    list.Prune();
    std::vector<PresentDevice> present;
    for (const auto& d : list.Descriptors()) {
        PresentDevice p;
        p.vendorId = d->info.vendorId;
        p.productId = d->info.productId;
        p.devInst = d->info.devInst;
        p.productName = Text(d->info.productName, kConduixTextChars);
        p.usbInterfacePath = Text(d->info.usbInterfacePath, kConduixTextChars);
        p.functionInterfacePath = Text(d->functionInterfacePath, kConduixTextChars);
        present.push_back(std::move(p));
    }
    return present;
}

} // namespace kxbridge
