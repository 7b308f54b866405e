// Where a model finds its isochronous endpoint descriptors in the configuration
// descriptor, and the search that keeps an explicit-feedback endpoint apart. PASSIVE_LEVEL.
#include "ModelInstances.h"

template <class Base> NTSTATUS ModelDevice<Base>::FindStreamingEndpoints() {
    if (this->configDescriptor == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const UCHAR setting = _record.searchSetting;
    if (_record.endpointSearch == EndpointSearch::ByInterfaceNumber) {
        // The first interface's result is not used; the second's is.
        FindInterfaceEndpoints(_record.searchInterfaces[0], setting);
        return FindInterfaceEndpoints(_record.searchInterfaces[1], setting);
    }
    const UCHAR interfaces = this->configDescriptor->bNumInterfaces;
    if (_record.midiOnlyInterfaceCount != 0 && interfaces == _record.midiOnlyInterfaceCount) {
        // A MIDI-only device: no streaming endpoints, and its audio never starts.
        InterlockedExchange(&this->audioBlocked, 1);
        _midiOnly = true;
        return STATUS_SUCCESS;
    }
    if (interfaces != _record.interfaceCount)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = FindInterfaceEndpoints(
        static_cast<UCHAR>(InterfaceNumber(_record.searchInterfaces[0])), setting);
    if (!NT_SUCCESS(status))
        return status;
    return FindInterfaceEndpoints(static_cast<UCHAR>(InterfaceNumber(_record.searchInterfaces[1])),
                                  setting);
}

template <class Base>
NTSTATUS ModelDevice<Base>::FindInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) {
    if (!_record.feedbackEndpoint)
        return Base::FindInterfaceEndpoints(interfaceNumber, alternateSetting);
    if (this->configDescriptor == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Interfaces may be numbered from 1: the last number is bNumInterfaces.
    return this->WalkInterfaceEndpoints(interfaceNumber, alternateSetting,
                                        ULONG{this->configDescriptor->bNumInterfaces} + 1,
                                        &_feedbackEndpoint);
}

#define KX_INSTANTIATE(B)                                                                          \
    template NTSTATUS ModelDevice<B>::FindStreamingEndpoints();                                    \
    template NTSTATUS ModelDevice<B>::FindInterfaceEndpoints(UCHAR, UCHAR);
KX_MODEL_BASES(KX_INSTANTIATE)
