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
    // The pin behind an open handle; null when the handle is not a pin.
    static PKSPIN PinOf(SimWdmFile& file);
};

// Pending system-timer resolution requests (ExSetTimerResolution), over every driver.
long SimTimerResolutionRequests();

// Plays the system's audio stack on one device stack: filters, pins, properties (node
// properties through the filter), data intersection, states and frames.
class SimAudioClient {
public:
    explicit SimAudioClient(SimDeviceStack& stack) : stack_(stack) {}
    std::vector<SimKsFactoryInfo> Factories() { return SimKs::Factories(stack_); }
    // Opens the filter of the factory with this reference string ("GLOBAL", ...).
    std::unique_ptr<SimWdmFile> OpenFilter(const std::u16string& referenceString,
                                           NTSTATUS* status = nullptr) {
        return stack_.Open(u"\\" + referenceString, status);
    }
    // A pin of the filter connected with this data format (its whole bytes).
    std::unique_ptr<SimWdmFile> OpenPin(SimWdmFile& filter, ULONG pinId,
                                        const std::vector<uint8_t>& format, NTSTATUS* status = nullptr);

    // IOCTL_KS_PROPERTY: `request` (a KSPROPERTY and what follows it), `data` in and out.
    static IoResult Property(SimWdmFile& file, const std::vector<uint8_t>& request,
                             std::vector<uint8_t>& data);
    static IoResult Get(SimWdmFile& file, const GUID& set, ULONG id, size_t dataLength,
                        const std::vector<uint8_t>& extra = {});
    static IoResult Set(SimWdmFile& file, const GUID& set, ULONG id, const std::vector<uint8_t>& value,
                        const std::vector<uint8_t>& extra = {});
    // A node's audio property on one channel (KSNODEPROPERTY_AUDIO_CHANNEL).
    static IoResult Node(SimWdmFile& filter, ULONG node, ULONG id, ULONG type, LONG channel,
                         std::vector<uint8_t>& data);
    // KSPROPERTY_PIN_DATAINTERSECTION with the caller's ranges.
    static IoResult Intersect(SimWdmFile& filter, ULONG pinId,
                              const std::vector<std::vector<uint8_t>>& ranges, size_t dataLength);
    static NTSTATUS SetState(SimWdmFile& pin, KSSTATE state);
    static KSSTATE State(SimWdmFile& pin);

    // A frame for the pin: written data (dataUsed as the header says, extent the buffer),
    // or a read buffer of `extent` bytes. Pending until the pin is done with it.
    static std::shared_ptr<SimIrp> Write(SimWdmFile& pin, const std::vector<uint8_t>& bytes,
                                         ULONG dataUsed);
    static std::shared_ptr<SimIrp> Read(SimWdmFile& pin, ULONG extent);
    // The header and data of a completed read.
    static KSSTREAM_HEADER HeaderOf(const IoResult& result);
    static std::vector<uint8_t> DataOf(const IoResult& result);

private:
    SimDeviceStack& stack_;
};

} // namespace ksim
