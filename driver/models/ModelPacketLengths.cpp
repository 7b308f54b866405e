// Implicit feedback: every IN packet length is recorded, and the OUT packets of the next
// submission take them one for one, in whole frames and at most the OUT endpoint's packet
// size; the model's default when none is left. The transfer completion path,
// DISPATCH_LEVEL: the processing writes the ring, the submission that follows it reads.
#include "ModelInstances.h"

namespace {

constexpr LONG kUnexpected = -4;
// Periods of the average frames-per-packet trace.
constexpr ULONG kInTracePackets = 100;

ULONG EndpointPacketSize(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
    return endpoint != nullptr ? static_cast<ULONG>(endpoint->wMaxPacketSize & 0x7FF) : 0;
}

bool TracesPacketAverages(const ModelRecord& record) {
    return record.modelClass == ModelClass::Device964E ||
           record.modelClass == ModelClass::Device9656;
}

} // namespace

template <class Base> LONG ModelDevice<Base>::RecordInPacketLengths(TransferPair* pair, bool trace) {
    if (pair == nullptr || pair->in.urb == nullptr)
        return kUnexpected;
    const _URB_ISOCH_TRANSFER& urb = pair->in.urb->UrbIsochronousTransfer;
    const ULONG frameBytes = InputFrameBytes(_record);
    LONG result = 0;
    for (ULONG i = 0; i < urb.NumberOfPackets && i < this->PacketsForFrames(kLargestQuantumFrames);
         ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = urb.IsoPacket[i];
        // A failed packet carried nothing.
        const ULONG length = USBD_ERROR(packet.Status) ? 0 : packet.Length;
        if (_packetLengths.Write(sizeof(length), reinterpret_cast<const uint8_t*>(&length)) == 0 &&
            TracesPacketAverages(_record) && trace)
            KPLAT_TRACE_VERBOSE("packet-length ring full at packet %lu", static_cast<unsigned long>(i));
        if (!IsAcceptedInLength(_record, length)) {
            if (trace)
                KPLAT_TRACE_VERBOSE("unexpected IN length %lu: ppq %ld, packet %lu of %lu",
                                  static_cast<unsigned long>(length),
                                  static_cast<long>(this->activePacketsPerQuantum),
                                  static_cast<unsigned long>(i),
                                  static_cast<unsigned long>(urb.NumberOfPackets));
            result = kUnexpected;
        }
        ++_counters.inPackets;
        _counters.inFrames += frameBytes != 0 ? length / frameBytes : 0;
        if (TracesPacketAverages(_record) && _counters.inPackets % kInTracePackets == 0)
            KPLAT_TRACE_VERBOSE("IN: %lu frames in %lu packets", static_cast<unsigned long>(_counters.inFrames),
                             static_cast<unsigned long>(_counters.inPackets));
    }
    return result;
}

template <class Base> ULONG ModelDevice<Base>::NextOutPacketLength() {
    ULONG recorded = 0;
    _packetLengths.Read(sizeof(recorded), reinterpret_cast<uint8_t*>(&recorded));
    const ULONG length =
        OutPacketLength(recorded, EndpointPacketSize(this->endpoints.isochOut),
                        OutputFrameBytes(_record), DefaultOutPacketLength(_record, this->atHighSpeed));
    const ULONG frameBytes = OutputFrameBytes(_record);
    ++_counters.outPackets;
    _counters.outFrames += frameBytes != 0 ? length / frameBytes : 0;
    const ULONG period = _record.modelClass == ModelClass::Device964E ? 100 : 1000;
    if (TracesPacketAverages(_record) && _counters.outPackets % period == 0)
        KPLAT_TRACE_VERBOSE("OUT: %lu frames in %lu packets", static_cast<unsigned long>(_counters.outFrames),
                         static_cast<unsigned long>(_counters.outPackets));
    return length;
}

template <class Base> void ModelDevice<Base>::StartIsochStream() {
    _packetLengths.Clear();
    _counters = ModelPacketCounters{};
    Base::StartIsochStream();
}

#define KX_INSTANTIATE(B)                                                                          \
    template LONG ModelDevice<B>::RecordInPacketLengths(TransferPair*, bool);                      \
    template ULONG ModelDevice<B>::NextOutPacketLength();                                          \
    template void ModelDevice<B>::StartIsochStream();
KX_MODEL_BASES(KX_INSTANTIATE)
