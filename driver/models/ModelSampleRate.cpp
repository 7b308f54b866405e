// Sample-rate requests: the audio class 2.0 clock source (current rate, range, set) and
// the audio class 1.0 endpoint sampling frequency. PASSIVE_LEVEL.
#include "ModelInstances.h"

namespace {

constexpr UCHAR kClassInterfaceIn = 0xA1;
constexpr UCHAR kClassInterfaceOut = 0x21;
constexpr UCHAR kClassEndpointOut = 0x22;
constexpr UCHAR kRequestCur = 1;
constexpr UCHAR kRequestRange = 2;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr USHORT kRangeCountBytes = 2;
constexpr ULONG kSubrangeBytes = 12;
constexpr ULONG kReplyBufferBytes = 100; // the single-subrange groups read into this much
constexpr USHORT kOneSubrangeBytes = kRangeCountBytes + kSubrangeBytes;
constexpr USHORT kEndpointRateBytes = 2;
constexpr ULONG kEndpointBufferBytes = 32;
constexpr UCHAR kEndpointNumberMask = 0x7F;

UsbSetupPacket Setup(UCHAR type, UCHAR request, USHORT index, USHORT length) {
    UsbSetupPacket setup{};
    setup.bmRequestType = type;
    setup.bRequest = request;
    setup.wValue = kSamplingFrequencyControl;
    setup.wIndex = index;
    setup.wLength = length;
    return setup;
}

ULONG ReadU32(const UCHAR* p) {
    return ULONG{p[0]} | ULONG{p[1]} << 8 | ULONG{p[2]} << 16 | ULONG{p[3]} << 24;
}

bool SingleSubrangeGroup(const ModelRecord& record) {
    return record.modelClass == ModelClass::Device9646 ||
           record.modelClass == ModelClass::Device9647;
}

} // namespace

template <class Base> NTSTATUS ModelDevice<Base>::GetClockRate(ULONG* rate) {
    const USHORT index = static_cast<USHORT>(_record.clockId << 8 | _record.clockInterface);
    UCHAR reply[kReplyBufferBytes] = {};
    UsbSetupPacket setup = Setup(kClassInterfaceIn, kRequestCur, index, sizeof(ULONG));
    const NTSTATUS status = this->SendControlTransfer(&setup, reply);
    if (NT_SUCCESS(status) && setup.wLength >= sizeof(ULONG)) {
        *rate = ReadU32(reply);
        KPLAT_TRACE_INFO("clock rate %lu Hz", static_cast<unsigned long>(*rate));
    }
    return status;
}

template <class Base> NTSTATUS ModelDevice<Base>::GetClockRange() {
    const USHORT index = static_cast<USHORT>(_record.clockId << 8 | _record.clockInterface);
    if (SingleSubrangeGroup(_record)) {
        UCHAR reply[kReplyBufferBytes] = {};
        UsbSetupPacket setup = Setup(kClassInterfaceIn, kRequestRange, index, kOneSubrangeBytes);
        const NTSTATUS status = this->SendControlTransfer(&setup, reply);
        if (NT_SUCCESS(status))
            KPLAT_TRACE_INFO("clock range %lu..%lu Hz",
                             static_cast<unsigned long>(ReadU32(reply + 2)),
                             static_cast<unsigned long>(ReadU32(reply + 6)));
        return status;
    }
    UCHAR countBytes[kRangeCountBytes] = {};
    UsbSetupPacket setup = Setup(kClassInterfaceIn, kRequestRange, index, kRangeCountBytes);
    NTSTATUS status = this->SendControlTransfer(&setup, countBytes);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG count = ULONG{countBytes[0]} | ULONG{countBytes[1]} << 8;
    if (setup.wLength < kRangeCountBytes || count == 0)
        return status;
    const ULONG length = kRangeCountBytes + kSubrangeBytes * count;
    // The whole range must fit one request's wLength.
    if (length > 0xFFFF)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* range = static_cast<UCHAR*>(PoolAllocate(length));
    if (range == nullptr)
        return STATUS_NO_MEMORY;
    setup = Setup(kClassInterfaceIn, kRequestRange, index, static_cast<USHORT>(length));
    status = this->SendControlTransfer(&setup, range);
    if (NT_SUCCESS(status)) {
        // Only the subranges the device actually sent.
        const ULONG received = setup.wLength < kRangeCountBytes
                                   ? 0
                                   : (setup.wLength - kRangeCountBytes) / kSubrangeBytes;
        for (ULONG k = 0; k < received && k < count; ++k) {
            const UCHAR* subrange = range + kRangeCountBytes + k * kSubrangeBytes;
            KPLAT_TRACE_INFO("clock subrange %lu..%lu step %lu",
                             static_cast<unsigned long>(ReadU32(subrange)),
                             static_cast<unsigned long>(ReadU32(subrange + 4)),
                             static_cast<unsigned long>(ReadU32(subrange + 8)));
        }
    }
    PoolFree(range);
    return status;
}

template <class Base> NTSTATUS ModelDevice<Base>::SetClockRate(ULONG rate) {
    const USHORT index = static_cast<USHORT>(_record.clockId << 8 | _record.clockInterface);
    UCHAR data[sizeof(ULONG)] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                                 static_cast<UCHAR>(rate >> 16), static_cast<UCHAR>(rate >> 24)};
    UsbSetupPacket setup = Setup(kClassInterfaceOut, kRequestCur, index, sizeof(data));
    return this->SendControlTransfer(&setup, data);
}

template <class Base> NTSTATUS ModelDevice<Base>::SetEndpointSampleRate(ULONG rate) {
    auto* data = static_cast<UCHAR*>(PoolAllocate(kEndpointBufferBytes));
    if (data == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    const PUSB_ENDPOINT_DESCRIPTOR capture = this->endpoints.isochIn;
    const PUSB_ENDPOINT_DESCRIPTOR render = this->endpoints.isochOut;
    if (capture == nullptr || render == nullptr) {
        PoolFree(data);
        return STATUS_SUCCESS;
    }
    data[0] = static_cast<UCHAR>(rate);
    data[1] = static_cast<UCHAR>(rate >> 8);
    // The OUT endpoint by its number; the IN endpoint by its address, direction bit and all,
    // as the endpoint recipient requires.
    UsbSetupPacket setup =
        Setup(kClassEndpointOut, kRequestCur, render->bEndpointAddress & kEndpointNumberMask,
              kEndpointRateBytes);
    NTSTATUS status = this->SendControlTransfer(&setup, data);
    if (NT_SUCCESS(status)) {
        setup =
            Setup(kClassEndpointOut, kRequestCur, capture->bEndpointAddress, kEndpointRateBytes);
        status = this->SendControlTransfer(&setup, data);
    }
    PoolFree(data);
    return status;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::GetClockRate(ULONG*);                                        \
    template NTSTATUS ModelDevice<B>::GetClockRange();                                             \
    template NTSTATUS ModelDevice<B>::SetClockRate(ULONG);                                         \
    template NTSTATUS ModelDevice<B>::SetEndpointSampleRate(ULONG);
KX_MODEL_BASES(KX_INSTANTIATE)
