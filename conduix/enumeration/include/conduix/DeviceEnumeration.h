// The list of accepted devices: built from the device tree at start and at
// each arrival, pruned of devices that expose no driver (or HID) interface.
// The caller holds its manager lock around every call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kx/KxConduixRecords.h>

#include "conduix/DeviceTree.h"

// Whether a product has an entry in the device configuration.
using ProductConfigured = std::function<bool(uint16_t productId)>;

// A descriptor for the device behind usbPath, or null when it is not one the
// library lists (unreadable properties, other vendor, unconfigured product, a
// path that does not fit its field). Its id is left 0.
std::unique_ptr<ConduixDeviceDescriptor> CreateDeviceDescriptor(IDeviceTree& tree,
                                                                const ProductConfigured& configured,
                                                                uint32_t devInst,
                                                                const std::u16string& usbPath);

// Fills descriptor's functionInterfacePath with the first interface of the
// class on the device devInst or on a device below it. False when none, or
// when the path does not fit.
bool FindFunctionInterfacePath(IDeviceTree& tree, const KxGuid& interfaceClass, uint32_t devInst,
                               ConduixDeviceDescriptor* descriptor);

bool SameTextIgnoringCase(const char16_t* a, const char16_t* b);

class DeviceList {
  public:
    DeviceList(IDeviceTree& tree, ProductConfigured configured);

    // Lists the accepted devices not listed yet; with a path, only that USB
    // interface (compared without regard to case), whose new descriptor is
    // handed back through added.
    void Enumerate(const char16_t* path, ConduixDeviceDescriptor** added);
    // What a pruning pass did, by descriptor id.
    struct PruneResult {
        std::vector<uint32_t> hidFallbacks; // given a HID interface: no driver interface
        std::vector<uint32_t> dropped;
    };
    // Drops every descriptor without a function path for which none is found.
    PruneResult Prune();

    ConduixDeviceDescriptor* FindById(uint32_t id);
    ConduixDeviceDescriptor* FindByUsbPath(const char16_t* path);
    // Takes the descriptor out of the list.
    std::unique_ptr<ConduixDeviceDescriptor> Unlink(ConduixDeviceDescriptor* descriptor);
    // Drops every descriptor; ids go on growing.
    void Clear() { _descriptors.clear(); }
    const std::vector<std::unique_ptr<ConduixDeviceDescriptor>>& Descriptors() const {
        return _descriptors;
    }
    // The id the next listed device gets: descriptors from here on are new.
    uint32_t NextId() const { return _nextId; }

  private:
    IDeviceTree& _tree;
    ProductConfigured _configured;
    std::vector<std::unique_ptr<ConduixDeviceDescriptor>> _descriptors;
    uint32_t _nextId = 0;
};
