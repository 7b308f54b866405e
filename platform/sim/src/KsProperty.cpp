// Kernel streaming: IOCTL_KS_PROPERTY on filter and pin handles. The request and the data
// are captured as the class driver does; the item is looked up in the object's automation
// table (the node's for topology requests), its minimum sizes checked and its handler
// called under the filter's control mutex. The class driver's own pin and connection
// properties answer what the minidriver's tables do not, data intersection included.
#include <algorithm>
#include <cstring>

#include "KsInternal.h"
#include "SimInternal.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

bool GuidIs(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
bool OpenOrEqual(const GUID& caller, const GUID& ours) {
    return GuidIs(caller, GUID_NULL) || GuidIs(caller, ours);
}

const KSPROPERTY_SET* FindSet(const KSAUTOMATION_TABLE* table, const GUID& set) {
    if (!table)
        return nullptr;
    for (ULONG i = 0; i < table->PropertySetsCount; ++i)
        if (table->PropertySets[i].Set && GuidIs(*table->PropertySets[i].Set, set))
            return &table->PropertySets[i];
    return nullptr;
}

const KSPROPERTY_ITEM* FindItem(const KSAUTOMATION_TABLE* table, const KSPROPERTY_SET* set, ULONG id) {
    const size_t stride = table->PropertyItemSize ? table->PropertyItemSize : sizeof(KSPROPERTY_ITEM);
    auto* base = reinterpret_cast<const UCHAR*>(set->PropertyItem);
    for (ULONG i = 0; i < set->PropertiesCount; ++i) {
        auto* item = reinterpret_cast<const KSPROPERTY_ITEM*>(base + i * stride);
        if (item->PropertyId == id)
            return item;
    }
    return nullptr;
}

const KSPIN_DESCRIPTOR_EX* PinDescriptorAt(const KSFILTER_DESCRIPTOR* f, ULONG id) {
    auto* base = reinterpret_cast<const UCHAR*>(f->PinDescriptors);
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(base + size_t(id) * f->PinDescriptorSize);
}

ULONG Align8(ULONG n) { return (n + 7) & ~7u; }

struct Call {
    PIRP irp;
    UCHAR* request;
    ULONG requestLength;
    UCHAR* data;
    ULONG dataLength;
    ULONG_PTR information = 0;
};

// The size protocol of answers whose length the caller may not know.
NTSTATUS Answer(Call& c, const void* bytes, ULONG size) {
    c.information = size;
    if (c.dataLength == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (c.dataLength < size) {
        c.information = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(c.data, bytes, size);
    return STATUS_SUCCESS;
}

NTSTATUS AnswerUlong(Call& c, ULONG value) {
    if (c.dataLength < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(c.data, &value, sizeof(value));
    c.information = sizeof(value);
    return STATUS_SUCCESS;
}

NTSTATUS Intersect(FilterRecord* filter, const KSPIN_DESCRIPTOR_EX* pin, Call& c) {
    KSP_PIN* kspPin = reinterpret_cast<KSP_PIN*>(c.request);
    if (c.requestLength < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM_HEADER))
        return STATUS_INVALID_BUFFER_SIZE;
    KSMULTIPLE_ITEM_HEADER items;
    memcpy(&items, c.request + sizeof(KSP_PIN), sizeof(items));
    if (items.Size < sizeof(items) || items.Size > c.requestLength - sizeof(KSP_PIN))
        return STATUS_INVALID_BUFFER_SIZE;
    UCHAR* at = c.request + sizeof(KSP_PIN) + sizeof(items);
    UCHAR* end = c.request + sizeof(KSP_PIN) + items.Size;
    for (ULONG i = 0; i < items.Count; ++i) {
        if (end - at < static_cast<ptrdiff_t>(sizeof(KSDATARANGE)))
            return STATUS_INVALID_BUFFER_SIZE;
        auto* range = reinterpret_cast<PKSDATARANGE>(at);
        if (range->FormatSize < sizeof(KSDATARANGE) || range->FormatSize > ULONG(end - at))
            return STATUS_INVALID_BUFFER_SIZE;
        for (ULONG j = 0; j < pin->PinDescriptor.DataRangesCount; ++j) {
            PKSDATARANGE ours = pin->PinDescriptor.DataRanges[j];
            if (!OpenOrEqual(range->MajorFormat, ours->MajorFormat) ||
                !OpenOrEqual(range->SubFormat, ours->SubFormat) ||
                !OpenOrEqual(range->Specifier, ours->Specifier))
                continue;
            NTSTATUS status;
            if (pin->IntersectHandler) {
                ULONG size = 0;
                status = pin->IntersectHandler(&filter->pub, c.irp, kspPin, range, ours, c.dataLength,
                                               c.dataLength ? c.data : nullptr, &size);
                if (status == STATUS_NO_MATCH)
                    continue;
                if (size > c.dataLength && status == STATUS_SUCCESS)
                    SimVerifier::Report(SimCheck::BadInformation, "intersection wrote past the buffer");
                c.information = size;
                return status;
            }
            KSDATAFORMAT format;
            memcpy(&format, ours, sizeof(format));
            format.FormatSize = sizeof(KSDATAFORMAT);
            return Answer(c, &format, sizeof(format));
        }
        at += std::min<size_t>(Align8(range->FormatSize), size_t(end - at));
    }
    return STATUS_NO_MATCH;
}

// The class driver's KSPROPSETID_Pin answers on a filter.
NTSTATUS FilterPinProperty(FilterRecord* filter, ULONG id, ULONG type, Call& c, bool* handled) {
    *handled = true;
    if (type != KSPROPERTY_TYPE_GET)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (c.requestLength < sizeof(KSP_PIN))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSFILTER_DESCRIPTOR* fd = filter->pub.Descriptor;
    if (id == KSPROPERTY_PIN_CTYPES)
        return AnswerUlong(c, fd->PinDescriptorsCount);
    KSP_PIN* request = reinterpret_cast<KSP_PIN*>(c.request);
    if (request->PinId >= fd->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR_EX* pin = PinDescriptorAt(fd, request->PinId);
    switch (id) {
    case KSPROPERTY_PIN_DATAFLOW: return AnswerUlong(c, pin->PinDescriptor.DataFlow);
    case KSPROPERTY_PIN_COMMUNICATION: return AnswerUlong(c, pin->PinDescriptor.Communication);
    case KSPROPERTY_PIN_CINSTANCES: {
        KSPIN_CINSTANCES counts{pin->InstancesPossible, 0};
        for (PinRecord* p : filter->pins)
            if (p->pub.Id == request->PinId)
                counts.CurrentCount++;
        return Answer(c, &counts, sizeof(counts));
    }
    case KSPROPERTY_PIN_DATARANGES: {
        std::vector<UCHAR> out(sizeof(KSMULTIPLE_ITEM_HEADER));
        for (ULONG i = 0; i < pin->PinDescriptor.DataRangesCount; ++i) {
            PKSDATARANGE r = pin->PinDescriptor.DataRanges[i];
            size_t at = out.size();
            out.resize(at + Align8(r->FormatSize));
            memcpy(out.data() + at, r, r->FormatSize);
        }
        KSMULTIPLE_ITEM_HEADER h{ULONG(out.size()), pin->PinDescriptor.DataRangesCount};
        memcpy(out.data(), &h, sizeof(h));
        return Answer(c, out.data(), ULONG(out.size()));
    }
    case KSPROPERTY_PIN_DATAINTERSECTION: return Intersect(filter, pin, c);
    default: *handled = false; return STATUS_NOT_FOUND;
    }
}

// The class driver's KSPROPSETID_Connection answers on a pin.
NTSTATUS ConnectionProperty(PinRecord* pin, ULONG id, ULONG type, Call& c, bool* handled) {
    *handled = true;
    switch (id) {
    case KSPROPERTY_CONNECTION_STATE:
        if (type == KSPROPERTY_TYPE_GET)
            return AnswerUlong(c, pin->pub.DeviceState);
        if (type == KSPROPERTY_TYPE_SET) {
            if (c.dataLength < sizeof(ULONG))
                return STATUS_BUFFER_TOO_SMALL;
            KSSTATE to;
            memcpy(&to, c.data, sizeof(to));
            return SetPinState(pin, to);
        }
        return STATUS_INVALID_DEVICE_REQUEST;
    case KSPROPERTY_CONNECTION_DATAFORMAT:
        if (type != KSPROPERTY_TYPE_GET)
            return STATUS_INVALID_DEVICE_REQUEST;
        return Answer(c, pin->pub.ConnectionFormat, pin->pub.ConnectionFormat->FormatSize);
    case KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX: {
        if (type != KSPROPERTY_TYPE_GET)
            return STATUS_INVALID_DEVICE_REQUEST;
        const KSALLOCATOR_FRAMING_EX* framing = pin->pub.Descriptor->AllocatorFraming;
        if (!framing)
            return STATUS_NOT_FOUND;
        return Answer(c, framing, sizeof(*framing));
    }
    default: *handled = false; return STATUS_NOT_FOUND;
    }
}

NTSTATUS DefaultBasicSupport(const KSPROPERTY_ITEM* item, Call& c) {
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT;
    if (item->GetPropertyHandler)
        access |= KSPROPERTY_TYPE_GET;
    if (item->SetPropertyHandler)
        access |= KSPROPERTY_TYPE_SET;
    if (c.dataLength >= sizeof(KSPROPERTY_DESCRIPTION)) {
        KSPROPERTY_DESCRIPTION d{};
        d.AccessFlags = access;
        d.DescriptionSize = sizeof(d);
        memcpy(c.data, &d, sizeof(d));
        c.information = sizeof(d);
        return STATUS_SUCCESS;
    }
    return AnswerUlong(c, access);
}

NTSTATUS CallItem(FilterRecord* filter, const KSPROPERTY_ITEM* item, ULONG type, Call& c) {
    PFNKSHANDLER handler = nullptr;
    if (type == KSPROPERTY_TYPE_BASICSUPPORT) {
        if (!item->SupportHandler)
            return DefaultBasicSupport(item, c);
        handler = item->SupportHandler;
    } else {
        handler = type == KSPROPERTY_TYPE_GET ? item->GetPropertyHandler : item->SetPropertyHandler;
        if (!handler)
            return STATUS_INVALID_DEVICE_REQUEST;
        if (c.requestLength < item->MinProperty)
            return STATUS_INVALID_BUFFER_SIZE;
        if (c.dataLength < item->MinData) {
            if (c.dataLength == 0 && type == KSPROPERTY_TYPE_GET) {
                c.information = item->MinData;
                return STATUS_BUFFER_OVERFLOW;
            }
            return STATUS_BUFFER_TOO_SMALL;
        }
    }
    c.irp->IoStatus.Information = 0;
    filter->control.Acquire();
    NTSTATUS status = handler(c.irp, reinterpret_cast<PKSIDENTIFIER>(c.request), c.data);
    filter->control.Release();
    c.information = c.irp->IoStatus.Information;
    return status;
}

} // namespace

namespace ksim::detail {

NTSTATUS DispatchProperty(FilterRecord* filter, PinRecord* pin, PIRP irp) {
    PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
    const ULONG inLength = l->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = l->Parameters.DeviceIoControl.OutputBufferLength;
    if (inLength < sizeof(KSPROPERTY) || !l->Parameters.DeviceIoControl.Type3InputBuffer)
        return CompleteKsIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    if (outLength && !irp->UserBuffer)
        return CompleteKsIrp(irp, STATUS_INVALID_USER_BUFFER);
    // Captured copies, 8-byte aligned, as the class driver hands them to handlers.
    std::vector<uint64_t> request((inLength + 7) / 8), data((outLength + 7) / 8 + 1);
    memcpy(request.data(), l->Parameters.DeviceIoControl.Type3InputBuffer, inLength);
    if (outLength)
        memcpy(data.data(), irp->UserBuffer, outLength);
    Call c{irp, reinterpret_cast<UCHAR*>(request.data()), inLength,
           reinterpret_cast<UCHAR*>(data.data()), outLength};
    KSPROPERTY property;
    memcpy(&property, c.request, sizeof(property));
    const ULONG type = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    NTSTATUS status;
    if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET && type != KSPROPERTY_TYPE_BASICSUPPORT) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        const KSAUTOMATION_TABLE* table = pin ? pin->pub.Descriptor->AutomationTable
                                              : filter->pub.Descriptor->AutomationTable;
        status = STATUS_SUCCESS;
        if (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
            const KSFILTER_DESCRIPTOR* fd = filter->pub.Descriptor;
            KSP_NODE node;
            if (inLength < sizeof(node)) {
                status = STATUS_INVALID_BUFFER_SIZE;
            } else {
                memcpy(&node, c.request, sizeof(node));
                if (node.NodeId >= fd->NodeDescriptorsCount) {
                    status = STATUS_INVALID_DEVICE_REQUEST;
                } else {
                    auto* base = reinterpret_cast<const UCHAR*>(fd->NodeDescriptors);
                    table = reinterpret_cast<const KSNODE_DESCRIPTOR*>(
                                base + size_t(node.NodeId) * fd->NodeDescriptorSize)
                                ->AutomationTable;
                }
            }
        }
        if (NT_SUCCESS(status)) {
            const KSPROPERTY_SET* set = FindSet(table, property.Set);
            const KSPROPERTY_ITEM* item = set ? FindItem(table, set, property.Id) : nullptr;
            bool handled = false;
            if (item) {
                status = CallItem(filter, item, type, c);
            } else if (!(property.Flags & KSPROPERTY_TYPE_TOPOLOGY) && !pin &&
                       GuidIs(property.Set, KSPROPSETID_Pin)) {
                filter->control.Acquire();
                status = FilterPinProperty(filter, property.Id, type, c, &handled);
                filter->control.Release();
            } else if (!(property.Flags & KSPROPERTY_TYPE_TOPOLOGY) && pin &&
                       GuidIs(property.Set, KSPROPSETID_Connection)) {
                status = ConnectionProperty(pin, property.Id, type, c, &handled);
            }
            if (!item && !handled)
                status = set ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
        }
    }
    if (c.information > outLength && NT_SUCCESS(status)) {
        SimVerifier::Report(SimCheck::BadInformation,
                            Format("property answered %zu bytes into %u", size_t(c.information), outLength));
        c.information = outLength;
    }
    if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && c.information && outLength)
        memcpy(irp->UserBuffer, c.data, std::min<size_t>(c.information, outLength));
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW ||
                                        status == STATUS_BUFFER_TOO_SMALL
                                    ? c.information
                                    : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

} // namespace ksim::detail
