// A device object of the driver's factory, seen through the ModelDevice of its class's base
// (the audio device base, or the USB-MIDI base of the MIDI models): what the model tests
// read and call of it, as if through a pointer to the model.
#pragma once

#include <cstddef>
#include <utility>

#include "ModelClasses.h"

// Holds a plain pointer that it does not own, so copies are cheap and a view must not be used
// after its device is gone. A null view may only be compared, since the accessors dereference the
// pointer unchecked.
class ModelView {
  public:
    // Not explicit, so a device pointer or nullptr converts to a view.
    ModelView(UsbDeviceRoot* root = nullptr) : root_(root) {}
    bool operator==(std::nullptr_t) const { return root_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return root_ != nullptr; }
    // Returning the view itself makes model->X() call the methods below, with the syntax of a
    // pointer.
    const ModelView* operator->() const { return this; }
    UsbDeviceRoot* Root() const { return root_; }

    // Pick and Base cast by this list. A class built on the MIDI base but left out here would be
    // cast to the wrong type.
    static bool IsMidiClass(ModelClass modelClass) {
        return modelClass == ModelClass::Device9646 || modelClass == ModelClass::Device9647 ||
               modelClass == ModelClass::DeviceA368 || modelClass == ModelClass::DeviceC581;
    }

    // The model template's own.
    const ModelRecord& Record() const {
        // The return type is spelled out because plain auto would yield a copy, and the reference
        // returned here would then dangle.
        return Pick([](auto& m) -> const ModelRecord& { return m.Record(); });
    }
    LONG CaptureChannels() const { return Pick([](auto& m) { return m.CaptureChannels(); }); }
    LONG RenderChannels() const { return Pick([](auto& m) { return m.RenderChannels(); }); }
    const ClientFormat& DeviceFormat() const {
        return Pick([](auto& m) -> const ClientFormat& { return m.DeviceFormat(); });
    }
    LONG WorkerState() const { return Pick([](auto& m) { return m.WorkerState(); }); }
    ULONG InterfaceNumber(ULONG entry) const {
        return Pick([entry](auto& m) { return m.InterfaceNumber(entry); });
    }
    const USB_ENDPOINT_DESCRIPTOR* FeedbackEndpoint() const {
        return Pick([](auto& m) { return m.FeedbackEndpoint(); });
    }
    NTSTATUS SetEndpointSampleRate(ULONG rate) const {
        return Pick([rate](auto& m) { return m.SetEndpointSampleRate(rate); });
    }

    // The bases'.
    AsioClient* Asio() const { return Base()->Asio(); }
    AvStreamClient* AvStream() const { return Base()->AvStream(); }
    bool AudioBlocked() const { return Base()->AudioBlocked(); }
    // From here on most calls go straight to the root class and need no cast.
    const UsbEndpointRecords& Endpoints() const { return root_->Endpoints(); }
    WDFUSBPIPE Pipe(UsbPipeSlot slot) const { return root_->Pipe(slot); }
    LONG GetPacketsPerQuantum() const { return root_->GetPacketsPerQuantum(); }
    ULONG PacketsForFrames(ULONG frames) const { return root_->PacketsForFrames(frames); }
    ULONG GetTransfersInFlight() const { return root_->GetTransfersInFlight(); }
    LONG IsMessageSupported(ULONG id) const { return root_->IsMessageSupported(id); }
    ChannelLevels Levels() const { return root_->Levels(); }
    NTSTATUS StartStream() const { return root_->StartStream(); }
    NTSTATUS StopStream(bool lockHeld) const { return root_->StopStream(lockHeld); }
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                            size_t inputLength, ULONG_PTR* bytes) const {
        return root_->OnModelRequest(code, request, outputLength, inputLength, bytes);
    }
    const IsochStream& Stream() const { return root_->Stream(); }
    LONG StreamState() const { return root_->StreamState(); }
    LONG TransfersInFlight() const { return root_->TransfersInFlight(); }

  private:
    // Looks the model up by the product id on each call. An id without a record counts as not
    // MIDI.
    bool IsMidi() const {
        const ModelRecord* record = FindModelRecord(root_->DeviceDescriptor().idProduct);
        return record != nullptr && IsMidiClass(record->modelClass);
    }
    // The static casts check nothing at run time and rely on IsMidi. Both classes convert to the
    // common audio base.
    AudioDeviceBase* Base() const {
        if (IsMidi())
            return static_cast<MidiModelDevice*>(root_);
        return static_cast<AudioModelDevice*>(root_);
    }
    // The callable is compiled for both classes, so what it calls must exist in each. The return
    // type comes from the audio class, and the MIDI result has to convert to it.
    template <class F>
    auto Pick(F f) const -> decltype(f(std::declval<AudioModelDevice&>())) {
        if (IsMidi())
            return f(*static_cast<MidiModelDevice*>(root_));
        return f(*static_cast<AudioModelDevice*>(root_));
    }
    UsbDeviceRoot* root_;
};
