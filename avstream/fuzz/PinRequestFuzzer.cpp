// Fuzzes what the system's audio stack sends to the audio filters and pins of a started
// device: property requests of any set, id, flags and sizes on filters, nodes and pins,
// pin formats, state changes, and frames of any size and DataUsed (audio and MIDI), with
// the device driver below completing or failing the parked requests with any reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <kx/KxAvStreamMessages.h>
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "device/AudioDevice.h"
#include "entry/DriverEntry.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "ksim/KsHost.h"
#include "kplat/KsMedia.h"
#include "primitives/KernelPool.h"
#include "simmachine/AvStreamStack.h"
#include "support/MidiFrames.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | uint32_t(Byte()) << 24; }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- && size)
            out.push_back(Byte());
        return out;
    }
};

using Double = simm::LowerDeviceDouble;
using ksim::SimAudioClient;

const GUID* const kSets[] = {&KSPROPSETID_Audio, &KSPROPSETID_Pin, &KSPROPSETID_Connection, &KSPROPSETID_Topology};

std::vector<uint8_t> Format(Input& in) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    f.DataFormat.FormatSize = 64 + in.Byte() % 48;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = (in.Byte() & 1) ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatExt.Format.wFormatTag = (in.Byte() & 1) ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.WaveFormatExt.Format.nChannels = in.Byte() % 4;
    f.WaveFormatExt.Format.nSamplesPerSec = (in.Byte() & 1) ? 48000 : 44100;
    f.WaveFormatExt.Format.wBitsPerSample = (in.Byte() & 1) ? 24 : 16;
    f.WaveFormatExt.Format.nBlockAlign =
        (in.Byte() & 1) ? in.Byte() : f.WaveFormatExt.Format.nChannels * f.WaveFormatExt.Format.wBitsPerSample / 8;
    f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::vector<uint8_t> out(f.DataFormat.FormatSize);
    memcpy(out.data(), &f, std::min(out.size(), sizeof(f)));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    if (driver.Load(AvStreamDriverEntry, u"Kavrin", kKxPoolTag) != STATUS_SUCCESS)
        return 0;
    {
        NTSTATUS status;
        auto stack = simm::AvStreamStack::OnDouble(driver, &status);
        Double& lower = *stack->Double();
        lower.SetProductId((in.Byte() & 1) ? 0xA359 : 0xA36D);
        for (uint32_t id : {AVSM_SET_FORMAT, AVSM_SHARED_BUFFER_READY, AVSM_START, AVSM_STOP})
            lower.SetMessageAnswer(id, Double::Reply(Double::Kind::Immediate,
                                                     (in.Byte() % 8) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL));
        lower.SetCodeAnswer(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS,
                            Double::Reply(Double::Kind::Immediate, STATUS_SUCCESS, in.Bytes(in.Byte() % 20)));
        for (ULONG code : {KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                           KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS})
            lower.SetCodeAnswer(code, Double::Reply(Double::Kind::Immediate));
        for (ULONG code : {KX_INTERNAL_IOCTL_MIDI_ACTIVATE, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE})
            lower.SetCodeAnswer(code, Double::Reply(Double::Kind::Immediate));
        for (ULONG code : {KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
                           KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, KX_INTERNAL_IOCTL_MIDI_RETRIEVE,
                           KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER})
            lower.SetCodeAnswer(code, Double::Reply(Double::Kind::UntilCancel));
        if (NT_SUCCESS(status) && NT_SUCCESS(stack->Start())) {
            SimAudioClient os(stack->Stack());
            std::unique_ptr<ksim::SimWdmFile> filters[4] = {os.OpenFilter(u"GLOBAL"), os.OpenFilter(u"AudioRender"),
                                                            os.OpenFilter(u"MidiCapture"), os.OpenFilter(u"MidiRender")};
            std::unique_ptr<ksim::SimWdmFile> pins[4];
            std::vector<std::shared_ptr<ksim::SimIrp>> frames;
            for (int step = 0; step < 32 && in.size; ++step) {
                const uint8_t op = in.Byte();
                const int which = (op >> 4) & 3; // odd: the render filters
                const bool midi = which >= 2;
                ksim::SimWdmFile* filter = filters[which].get();
                ksim::SimWdmFile* pin = pins[which].get();
                switch (op % 6) {
                case 0:
                    if (filter && !pin)
                        pins[which] = os.OpenPin(*filter, in.Byte() % 3, midi ? avtest::MidiFormat() : Format(in));
                    break;
                case 1: { // a property on the filter, a node or the pin
                    ksim::SimWdmFile* target = (in.Byte() & 1) && pin ? pin : filter;
                    if (!target)
                        break;
                    std::vector<uint8_t> request = in.Bytes(in.Byte() % 64);
                    if (request.size() >= 24) {
                        memcpy(request.data(), kSets[request[0] % 4], sizeof(GUID));
                        request[16] %= 16;
                    }
                    std::vector<uint8_t> value = in.Bytes(in.Byte() % 200);
                    value.resize(in.Byte() % 200);
                    SimAudioClient::Property(*target, request, value);
                    break;
                }
                case 2:
                    if (pin)
                        SimAudioClient::SetState(*pin, static_cast<KSSTATE>(in.Byte() % 5));
                    break;
                case 3:
                    if (pin) {
                        const size_t extent = in.Word() % 12000;
                        std::vector<uint8_t> bytes = in.Bytes(std::min<size_t>(extent, 64));
                        bytes.resize(extent);
                        frames.push_back((which & 1) ? SimAudioClient::Write(*pin, bytes, in.Word() % 24000)
                                               : SimAudioClient::Read(*pin, ULONG(extent)));
                    }
                    break;
                case 4: { // the device driver moves its ring and completes a parked request
                    KxAvstreamAudioDevice* record =
                        static_cast<KxAvstreamAudioDevice*>(stack->KsDevice()->Context);
                    AvStreamBufferHeader* h = midi ? nullptr : (which ? record->renderHeader : record->captureHeader);
                    const uint32_t index = in.Word() % 300000;
                    if (h && which)
                        h->readIndex = index;
                    else if (h)
                        h->writeIndex = index;
                    if (lower.Held())
                        lower.CompleteHeld((in.Byte() & 1) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL,
                                           in.Bytes(in.Byte() % 40));
                    break;
                }
                case 5:
                    pins[which].reset();
                    break;
                }
                ksim::SimClock::WaitForIdle();
            }
            if (in.Byte() & 1)
                stack->SurpriseRemove();
            for (auto& pin : pins)
                pin.reset();
            for (auto& frame : frames)
                frame->Wait();
            for (auto& filter : filters)
                filter.reset();
        }
        stack->Remove();
    }
    driver.Unload();
    return 0;
}
