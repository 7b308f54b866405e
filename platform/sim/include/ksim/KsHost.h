// The system's audio stack as a kernel-streaming client: what the class driver exposes of a
// device (filter factories) and the filters opened on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kplat/Ks.h"
#include "ksim/IoHost.h"

namespace ksim {

struct SimKsFactoryInfo {
    std::u16string referenceString;
    const KSFILTER_DESCRIPTOR* descriptor = nullptr;
    ULONG createItemFlags = 0;
    size_t openFilters = 0;
};

class SimKs {
public:
    // The filter factories of the kernel-streaming device whose FDO is in this stack.
    static std::vector<SimKsFactoryInfo> Factories(SimDeviceStack& stack);
    static PKSDEVICE Device(SimDeviceStack& stack);
    // Kernel-streaming devices alive, over every driver.
    static size_t LiveDevices();
    // The filter behind an open handle; null when the handle is not a filter.
    static PKSFILTER FilterOf(SimWdmFile& file);
};

// Plays the system's audio stack on one device stack.
class SimAudioClient {
public:
    explicit SimAudioClient(SimDeviceStack& stack) : stack_(stack) {}
    std::vector<SimKsFactoryInfo> Factories() { return SimKs::Factories(stack_); }
    // Opens the filter of the factory with this reference string ("GLOBAL", ...).
    std::unique_ptr<SimWdmFile> OpenFilter(const std::u16string& referenceString,
                                           NTSTATUS* status = nullptr) {
        return stack_.Open(u"\\" + referenceString, status);
    }

private:
    SimDeviceStack& stack_;
};

} // namespace ksim
