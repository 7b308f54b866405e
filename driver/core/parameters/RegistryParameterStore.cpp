#include "parameters/RegistryParameterStore.h"

#include "kplat/Kmdf.h"

namespace {

NTSTATUS OpenParameters(ACCESS_MASK access, WDFKEY* key) {
    WDFDRIVER driver = WdfGetDriver();
    if (driver == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    return WdfDriverOpenParametersRegistryKey(driver, access, WDF_NO_OBJECT_ATTRIBUTES, key);
}

} // namespace

NTSTATUS RegistryParameterStore::Read(PCWSTR name, ULONG* value) {
    WDFKEY key = nullptr;
    NTSTATUS status = OpenParameters(KEY_READ, &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG read = 0;
    status = WdfRegistryQueryULong(key, &valueName, &read);
    WdfRegistryClose(key);
    if (NT_SUCCESS(status))
        *value = read;
    return status;
}

NTSTATUS RegistryParameterStore::Write(PCWSTR name, ULONG value) {
    WDFKEY key = nullptr;
    NTSTATUS status = OpenParameters(KEY_SET_VALUE, &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    status = WdfRegistryAssignULong(key, &valueName, value);
    WdfRegistryClose(key);
    return status;
}
