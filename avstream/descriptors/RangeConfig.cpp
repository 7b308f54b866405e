#include "descriptors/Descriptors.h"
#include "descriptors/ProductTable.h"

namespace {

void PatchRanges(KSDATARANGE_AUDIO (&ranges)[kAudioRangeCount], ULONG channels,
                 bool stereoAlternative, bool capped) {
    for (ULONG i = 0; i < kAudioRangeCount; ++i) {
        ranges[i].MaximumChannels = (stereoAlternative && i >= 2) ? 2 : channels;
        if (capped)
            ranges[i].MaximumSampleFrequency = kAudioRangeCappedRate;
    }
}

} // namespace

NTSTATUS ConfigureDataRangesForPid(ULONG productId, KxAvstreamDescriptorSet* set) {
    if (set == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (productId == 0)
        return STATUS_SUCCESS;
    const KxProductChannels& channels = KxChannelsForPid(productId);
    const bool capped = KxIsRateCapped(productId);
    PatchRanges(set->captureRanges, channels.captureChannels, channels.stereoAlternative, capped);
    PatchRanges(set->renderRanges, channels.renderChannels, channels.stereoAlternative, capped);
    return channels.group == KxProductGroup::Unknown ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
