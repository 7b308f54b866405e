// What every model class shares over its base: the product id's record, the format fields
// it sets in the root's part of the object, and the packet timing the record decides.
// Base is the audio device base (the MIDI models' base once it exists).
#pragma once

#include <kx/KxMessageIds.h>
#include <kx/KxStreamState.h>

#include "ModelRecord.h"
#include "PacketSizing.h"
#include "device/AudioDeviceBase.h"

// The messages every model serves, in the order they are marked supported.
inline constexpr ULONG kModelMessageIds[] = {
    IM_USB_CONTROL_PACKET,
    IM_AUDIO_GET_FORMAT,
    IM_AUDIO_GET_PPQ,
    IM_AUDIO_SET_PPQ,
    IM_ASIO_GET_FORMAT,
    IM_ASIO_SET_FORMAT,
    IM_ASIO_GET_BUFFER_BOUNDS,
    IM_ASIO_GET_LATENCIES,
    IM_ASIO_GET_SHARED_BUFFER,
    IM_ASIO_SET_PREFERRED_BUFFER_SIZE,
    IM_ASIO_SHARED_BUFFER_READY,
    IM_ASIO_START,
    IM_ASIO_STOP,
    IM_BLOCK_AUDIO,
    IM_DEBUG_LOOPBACK,
    IM_SIMULATE_CALLBACK,
    IM_GENERIC_DEBUG,
    IM_GET_DRIVER_DASHBOARD,
    IM_CALLBACK_DEBUG,
    IM_ASIO_CALLBACK,
};

template <class Base> class ModelDevice : public Base {
  public:
    // Runs after the base constructors: the format of the bus and the defaults that the
    // registry may still replace at start.
    ModelDevice(WDFDEVICE device, const ModelRecord& record) : Base(device), _record(record) {
        this->captureChannels = static_cast<LONG>(record.inputChannels);
        this->renderChannels = static_cast<LONG>(record.outputChannels);
        this->deviceFormat = MakeClientFormat(record.deviceRate, record.bitDepth);
        this->activePacketsPerQuantum = record.packetsPerQuantum;
        this->settings.packetsPerQuantum = record.packetsPerQuantum;
        for (ULONG k = 0; k < kChannelCount; ++k)
            this->levels.renderLevel[k] = record.outputLevel;
    }

    // Any IRQL.
    const ModelRecord& Record() const { return _record; }
    LONG CaptureChannels() const { return this->captureChannels; }
    LONG RenderChannels() const { return this->renderChannels; }
    const ClientFormat& DeviceFormat() const { return this->deviceFormat; }

    NTSTATUS RegisterSupportedMessages() override {
        for (ULONG id : kModelMessageIds)
            this->SetMessageSupported(id);
        return STATUS_SUCCESS;
    }

    NTSTATUS OnSimulateCallback(KX_MESSAGE_OPERATION_ARGS) override {
        return this->SimulateCallback(deviceContext, fileContext, request, outputLength,
                                      inputLength, bytes);
    }

    // Answered with success and no reply data.
    NTSTATUS OnUnnamedMessage(KX_MESSAGE_OPERATION_ARGS) override {
        *bytes = 0;
        return STATUS_SUCCESS;
    }

    // Any IRQL up to DISPATCH_LEVEL.
    ULONG PacketsForFrames(ULONG frames) override {
        return frames * PacketsPerFrame(_record, this->atHighSpeed, this->GetInInterval());
    }

    // While streaming, the count fixed at the start; else the count a start would fix.
    ULONG GetTransfersInFlight() override {
        if (ReadAcquire(&this->streamState) > static_cast<LONG>(StreamIdle))
            return Base::GetTransfersInFlight();
        return IdleTransfersInFlight(_record, this->atHighSpeed, this->GetPacketsPerQuantum());
    }

  private:
    const ModelRecord& _record; // one of the table's, never changed
};
