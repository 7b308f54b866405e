// What a model sets up beside its clients, and its ASIO latency report. PASSIVE_LEVEL.
#include <kx/KxMessages.h>

#include "AsioLatency.h"
#include "ModelInstances.h"
#include "device/AudioHandlerSupport.h"

template <class Base> NTSTATUS ModelDevice<Base>::CreateAudioClients() {
    // Its result is not used: without the ring every OUT packet has the default length.
    if (!_packetLengths.IsValid() &&
        !_packetLengths.Allocate(PacketLengthRingBytes(_record, this->atHighSpeed)))
        KPLAT_TRACE_ERROR("no packet-length ring");
    return Base::CreateAudioClients();
}

template <class Base> ULONG ModelDevice<Base>::ChannelBufferBytes() {
    return _record.channelBufferBytes;
}

template <class Base> NTSTATUS ModelDevice<Base>::GetAsioLatencies(KX_MESSAGE_OPERATION_ARGS) {
    *bytes = 0;
    AsioClient* asio = this->Asio();
    if (asio == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const UCHAR* message = nullptr;
    size_t length = 0;
    NTSTATUS status = RetrieveMessage(request, inputLength, &message, &length);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR* reply = nullptr;
    if (!NT_SUCCESS(RetrieveReply(request, outputLength, sizeof(AsioLatenciesReply), &reply)))
        return STATUS_INVALID_DEVICE_REQUEST;
    const bool idle = ReadAcquire(&this->streamState) <= static_cast<LONG>(StreamIdle);
    LONG ppq = idle ? this->GetPacketsPerQuantum() : this->GetActivePacketsPerQuantum();
    ULONG transfers = this->GetTransfersInFlight();
    // An idle stream starts with the packets per quantum of the host's buffer, once there
    // is one: the report is for that buffer, not for the previous session's.
    if (idle && asio->IsAttached()) {
        ppq = AsioClient::PpqForBufferFrames(asio->BufferFrames());
        transfers = IdleTransfersInFlight(_record, this->atHighSpeed, ppq);
    }
    AsioLatencyInputs inputs;
    inputs.clientRate = static_cast<float>(asio->GetSampleRate());
    inputs.packetsPerQuantum = ppq;
    inputs.bufferFrames = AsioClient::BufferFramesForPpq(ppq);
    inputs.transfers = transfers;
    inputs.silenceHead = asio->SilenceHeadFrames();
    const AsioLatencies latencies = ComputeAsioLatencies(_record, inputs);
    const AsioLatenciesReply answer{
        MakeReplyHeader(sizeof(AsioLatenciesReply), IM_ASIO_GET_LATENCIES), latencies.input,
        latencies.output};
    RtlCopyMemory(reply, &answer, sizeof(answer));
    *bytes = sizeof(answer);
    return STATUS_SUCCESS;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::CreateAudioClients();                                        \
    template ULONG ModelDevice<B>::ChannelBufferBytes();                                           \
    template NTSTATUS ModelDevice<B>::GetAsioLatencies(KX_MESSAGE_OPERATION_ARGS);
KX_MODEL_BASES(KX_INSTANTIATE)
