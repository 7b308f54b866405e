#include "filters/AudioFilter.h"

#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include "descriptors/Handlers.h"
#include "descriptors/ProductTable.h"
#include "primitives/KernelPool.h"
#include "requests/InternalRequests.h"
#include "trace/TraceNames.h"

volatile LONG g_captureInstances[2];
volatile LONG g_renderInstances[2];

namespace {

constexpr ULONG kNodeAccess = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;

void FreeFilterContext(PVOID item) { PoolFree(item); }

ULONG OutputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// A successful reply fills the whole record; anything shorter leaves the cache as it is.
NTSTATUS ReadChannel(AudioFilterContext* context, LONG channel, ChannelParameters* reply) {
    ChannelParameters request = {};
    request.channel = channel;
    request.valid = 0;
    ULONG_PTR returned = 0;
    NTSTATUS status = SendInternalRequest(
        context->device->ksDevice, &context->requestEvent,
        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS, &request, sizeof(request),
        reply, sizeof(*reply), &returned);
    if (NT_SUCCESS(status) && returned < sizeof(*reply))
        status = STATUS_BUFFER_TOO_SMALL;
    return status;
}

// Mute then level of every channel; the status is the last read's (the last level).
NTSTATUS ReadChannelCache(AudioFilterContext* context) {
    NTSTATUS status = STATUS_SUCCESS;
    for (LONG channel = 0; channel < context->channelCount; ++channel) {
        ChannelParameters reply = {};
        status = ReadChannel(context, channel, &reply);
        if (NT_SUCCESS(status))
            context->channelCache[channel].mute = reply.mute ? 1 : 0;
        reply = {};
        status = ReadChannel(context, channel, &reply);
        if (NT_SUCCESS(status))
            context->channelCache[channel].level = reply.level;
    }
    return status;
}

NTSTATUS SendChannelSet(AudioFilterContext* context, LONG channel, ULONG valid, UCHAR mute, LONG level) {
    ChannelParameters request = {};
    request.channel = channel;
    request.valid = valid;
    request.mute = mute;
    request.level = level;
    const ULONG code = context->render ? KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS
                                       : KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS;
    ULONG_PTR returned = 0;
    NTSTATUS status = SendInternalRequest(context->device->ksDevice, &context->requestEvent, code,
                                          &request, sizeof(request), &request, sizeof(request),
                                          &returned);
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_WARNING("channel %d set failed: %s", channel, KsStatusName(status));
    return status;
}

bool ValidChannel(const AudioFilterContext* context, LONG channel) {
    return channel >= 0 && channel < context->channelCount && channel < LONG(kFilterChannelCacheSize);
}

enum class NodeValue { Mute, Level };

LONG ClampRenderLevel(LONG level) {
    if (level > 0)
        return 0;
    if (level <= kRenderVolumeMinimum)
        return kRenderVolumeSilence;
    return level;
}

NTSTATUS NodeProperty(PIRP irp, PKSIDENTIFIER request, PVOID data, NodeValue which) {
    AudioFilterContext* context = KxFilterContextOf(irp);
    if (context == nullptr || context->device == nullptr) {
        irp->IoStatus.Information = 0;
        return STATUS_INVALID_PARAMETER;
    }
    if (OutputLength(irp) < sizeof(LONG))
        return STATUS_BUFFER_TOO_SMALL;
    const LONG channel = reinterpret_cast<PKSNODEPROPERTY_AUDIO_CHANNEL>(request)->Channel;
    auto* value = static_cast<LONG*>(data);
    if (request->Flags & KSPROPERTY_TYPE_GET) {
        if (!ValidChannel(context, channel))
            return STATUS_INVALID_PARAMETER;
        *value = which == NodeValue::Mute ? context->channelCache[channel].mute
                                          : context->channelCache[channel].level;
        irp->IoStatus.Information = sizeof(LONG);
        return STATUS_SUCCESS;
    }
    if (!(request->Flags & KSPROPERTY_TYPE_SET))
        return STATUS_INVALID_PARAMETER;
    if (channel != kAllChannels && !ValidChannel(context, channel))
        return STATUS_INVALID_PARAMETER;
    const ULONG first = channel == kAllChannels ? 0 : ULONG(channel);
    const ULONG last = channel == kAllChannels ? kFilterChannelCacheSize - 1 : ULONG(channel);
    if (which == NodeValue::Mute) {
        const UCHAR mute = *value == 1 ? 1 : 0;
        for (ULONG c = first; c <= last; ++c)
            context->channelCache[c].mute = mute;
        return SendChannelSet(context, channel, kChannelMuteValid, mute, 0);
    }
    const LONG level = context->render ? ClampRenderLevel(*value) : *value;
    for (ULONG c = first; c <= last; ++c)
        context->channelCache[c].level = level;
    return SendChannelSet(context, channel, kChannelLevelValid, 0, level);
}

} // namespace

LONG KxFilterChannelsForPid(ULONG productId, bool render) {
    if (productId == 0x9541)
        return 1;
    const KxProductChannels& channels = KxChannelsForPid(productId);
    return LONG(render ? channels.renderChannels : channels.captureChannels);
}

AudioFilterContext* KxFilterContextOf(PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter ? static_cast<AudioFilterContext*>(filter->Context) : nullptr;
}

NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP) {
    PAGED_CODE();
    auto* device = static_cast<KxAvstreamAudioDevice*>(filter->Context);
    if (device == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* context = static_cast<AudioFilterContext*>(PoolAllocate(sizeof(AudioFilterContext)));
    if (context == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    context->filter = filter;
    context->device = device;
    context->render = filter->Descriptor == &device->descriptors.renderFilter;
    context->channelCount = KxFilterChannelsForPid(device->productId, context->render);
    KeInitializeEvent(&context->requestEvent, NotificationEvent, FALSE);
    if (context->render) {
        NTSTATUS status = ReadChannelCache(context);
        if (!NT_SUCCESS(status)) {
            KPLAT_TRACE_ERROR("render filter: channel parameters not read: %s", KsStatusName(status));
            PoolFree(context);
            return status;
        }
    }
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, FreeFilterContext);
    if (!NT_SUCCESS(status)) {
        PoolFree(context);
        return status;
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS AudioFilterClose(PKSFILTER, PIRP) {
    PAGED_CODE();
    return STATUS_SUCCESS;
}

NTSTATUS PinGlobalCInstancesHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PAGED_CODE();
    AudioFilterContext* context = KxFilterContextOf(irp);
    const ULONG pinId = reinterpret_cast<PKSP_PIN>(request)->PinId;
    if (context == nullptr || context->device == nullptr || OutputLength(irp) < sizeof(KSPIN_CINSTANCES) ||
        pinId >= 2)
        return STATUS_INVALID_PARAMETER;
    volatile LONG* counts = context->render ? g_renderInstances : g_captureInstances;
    auto* out = static_cast<PKSPIN_CINSTANCES>(data);
    out->PossibleCount = 1;
    out->CurrentCount = ULONG(ReadAcquire(&counts[pinId]));
    irp->IoStatus.Information = sizeof(KSPIN_CINSTANCES);
    return STATUS_SUCCESS;
}

NTSTATUS CaptureMuteHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PAGED_CODE();
    return NodeProperty(irp, request, data, NodeValue::Mute);
}
NTSTATUS CaptureVolumeHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PAGED_CODE();
    return NodeProperty(irp, request, data, NodeValue::Level);
}
NTSTATUS RenderMuteHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PAGED_CODE();
    return NodeProperty(irp, request, data, NodeValue::Mute);
}
NTSTATUS RenderVolumeHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PAGED_CODE();
    return NodeProperty(irp, request, data, NodeValue::Level);
}

NTSTATUS RenderNodeBasicSupportHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PAGED_CODE();
    AudioFilterContext* context = KxFilterContextOf(irp);
    const ULONG length = OutputLength(irp);
    if (context == nullptr || length < sizeof(ULONG))
        return STATUS_INVALID_PARAMETER;
    const ULONG channels = context->channelCount > 0 ? ULONG(context->channelCount) : 0;
    const ULONG full = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                       channels * sizeof(KSPROPERTY_STEPPING_LONG);
    if (length < sizeof(KSPROPERTY_DESCRIPTION)) {
        *static_cast<ULONG*>(data) = kNodeAccess;
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    auto* description = static_cast<PKSPROPERTY_DESCRIPTION>(data);
    description->AccessFlags = kNodeAccess;
    description->DescriptionSize = full;
    description->PropTypeSet.Set = KSPROPTYPESETID_General;
    description->PropTypeSet.Id = VT_I4;
    description->PropTypeSet.Flags = 0;
    description->MembersListCount = 1;
    description->Reserved = 0;
    irp->IoStatus.Information = sizeof(KSPROPERTY_DESCRIPTION);
    if (length < full)
        return STATUS_SUCCESS;
    auto* members = reinterpret_cast<PKSPROPERTY_MEMBERSHEADER>(description + 1);
    members->MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
    members->MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
    members->MembersCount = channels;
    members->Flags = KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL;
    auto* steps = reinterpret_cast<PKSPROPERTY_STEPPING_LONG>(members + 1);
    const bool mute = request->Id == KSPROPERTY_AUDIO_MUTE;
    for (ULONG c = 0; c < channels; ++c) {
        steps[c].SteppingDelta = 1;
        steps[c].Reserved = 0;
        steps[c].Bounds.SignedMinimum = mute ? 0 : kRenderVolumeMinimum;
        steps[c].Bounds.SignedMaximum = mute ? 1 : 0;
    }
    irp->IoStatus.Information = full;
    return STATUS_SUCCESS;
}
