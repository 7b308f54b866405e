// The models' per-transfer processing: the IN transfer into the device capture buffers,
// the test tone, the clients, and the render into the OUT transfer. One algorithm for
// every model; the record gives the channels, the sample container and the dashboard.
// The transfer completion path, DISPATCH_LEVEL, one quantum at a time.
#include "ModelInstances.h"
#include "streaming/InterleavedSamples.h"

namespace {

constexpr LONG kMissingArgument = -4;
constexpr ULONG kToneFrequency = 80;
constexpr ULONG kFramesPackedWhenEmpty = 8;

ULONG SampleBytes(const ModelRecord& record) {
    return record.bitDepth / 8;
}

} // namespace

template <class Base> NTSTATUS ModelDevice<Base>::ProcessTransfer(TransferPair* pair, bool error) {
    ++_processedTransfers;
    if (pair == nullptr)
        return kMissingArgument;
    ChannelBufferSet* set = this->BeginClientQuantum();
    if (set == nullptr) {
        // No clients: the OUT transfer carries silence.
        PackInterleaved(pair->out, nullptr, 0, 0, 0, 0);
        return STATUS_SUCCESS;
    }
    const LONG unpacked = UnpackCapture(pair, set);
    if (unpacked < 0)
        return unpacked;
    const ULONG frames = set->frameCount;
    if ((this->Settings().debugFlags & kDebugFlagTestTone) != 0) {
        const ULONG bytes = SampleBytes(_record);
        for (ULONG channel = 0; channel < 2; ++channel) {
            UCHAR* samples = set->inputs[channel];
            for (ULONG i = 0; samples != nullptr && i < frames; ++i)
                this->WriteTestToneSample(samples + i * bytes, bytes, _tonePhase[channel],
                                          kToneFrequency);
        }
    }
    // Only a start in progress becomes streaming; a stop that went first stays.
    InterlockedCompareExchange(&this->streamState, kStreamStreaming, kStreamStarting);
    if (_record.dashboardEntries)
        this->RecordDashboardEntry(set);
    if (RecordInPacketLengths(pair, true) < 0)
        KPLAT_TRACE_VERBOSE("transfer %lu: unexpected capture packet lengths",
                          static_cast<unsigned long>(_processedTransfers));
    this->RunClientsQuantum(frames, _record.bitDepth == 16 ? 16 : 24);
    set->frameCount = frames;
    PackRender(pair, set);
    if (_record.dashboardEntries)
        this->AdvanceDashboard();
    return STATUS_SUCCESS;
}

template <class Base>
LONG ModelDevice<Base>::UnpackCapture(TransferPair* pair, ChannelBufferSet* buffers) {
    if (_record.busBytesPerSample == SampleBytes(_record))
        return Base::UnpackCapture(pair, buffers);
    if (pair == nullptr || buffers == nullptr)
        return kMissingArgument;
    buffers->frameCount = 0;
    UnpackInterleaved(pair->in, buffers, _record.inputChannels, SampleBytes(_record),
                      _record.busBytesPerSample);
    return 0;
}

template <class Base>
LONG ModelDevice<Base>::PackRender(TransferPair* pair, ChannelBufferSet* buffers) {
    if (_record.busBytesPerSample == SampleBytes(_record))
        return Base::PackRender(pair, buffers);
    if (pair == nullptr || buffers == nullptr)
        return kMissingArgument;
    ULONG frames = buffers->frameCount;
    if (frames == 0 && _record.packsFramesWhenEmpty)
        frames = kFramesPackedWhenEmpty;
    PackInterleaved(pair->out, buffers, frames, _record.outputChannels, SampleBytes(_record),
                    _record.busBytesPerSample);
    return 0;
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::ProcessTransfer(TransferPair*, bool);                        \
    template LONG ModelDevice<B>::UnpackCapture(TransferPair*, ChannelBufferSet*);                 \
    template LONG ModelDevice<B>::PackRender(TransferPair*, ChannelBufferSet*);
KX_MODEL_BASES(KX_INSTANTIATE)
