// Power-policy settings of a framework device: only its power policy owner may assign them.
#include "FxTypes.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

// Validates and records the idle and wake settings of a framework device. Both public calls refuse
// null settings, then go through OwnerOf, which checks the IRQL, the handle, the structure size
// and power policy ownership in that order. It returns the device, or null with the reason in
// *status. The device fields are written only after these checks, under FxLock.
std::shared_ptr<FxDevice> OwnerOf(WDFDEVICE handle, ULONG size, ULONG expected,
                                  const char* function, NTSTATUS* status) {
    *status = STATUS_SUCCESS;
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, function)) {
        *status = STATUS_INVALID_DEVICE_STATE;
        return nullptr;
    }
    auto device = FxGet<FxDevice>(handle, FxType::Device, function);
    if (!device) {
        *status = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    if (size != expected) {
        *status = STATUS_INFO_LENGTH_MISMATCH;
        return nullptr;
    }
    if (!device->init.powerPolicyOwner) {
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return nullptr;
    }
    return device;
}

} // namespace

KPLAT_API NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE handle,
                                                 PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings) {
    // Comes first because settings->Size is read to make the OwnerOf call.
    if (!settings)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    auto device = OwnerOf(handle, settings->Size, sizeof(*settings), "WdfDeviceAssignS0IdleSettings",
                          &status);
    if (!device)
        return status;
    // IdleUsbSelectiveSuspend is the highest value accepted, and only when the device has usb set.
    // A refused call leaves earlier settings as they were.
    if (settings->IdleCaps == IdleCapsInvalid || settings->IdleCaps > IdleUsbSelectiveSuspend ||
        (settings->IdleCaps == IdleUsbSelectiveSuspend && !device->usb))
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(FxLock());
    device->idleTimeoutMs = settings->IdleTimeout;
    device->idleSettingsAssigned = true;
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE handle,
                                                 PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings) {
    if (!settings)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    auto device = OwnerOf(handle, settings->Size, sizeof(*settings), "WdfDeviceAssignSxWakeSettings",
                          &status);
    if (!device)
        return status;
    std::lock_guard<std::mutex> lock(FxLock());
    // Only the fact of the assignment is kept; apart from Size, no field of settings is read.
    device->wakeSettingsAssigned = true;
    return STATUS_SUCCESS;
}
