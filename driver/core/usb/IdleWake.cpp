// Idle and wake settings of a remote-wake-capable device. The driver is not its power
// policy owner, so the framework's refusal counts as success. PASSIVE_LEVEL.
#include "device/UsbDeviceRoot.h"

namespace {

constexpr ULONG kIdleTimeoutMs = 10000;

bool Accepted(NTSTATUS status) {
    return NT_SUCCESS(status) || status == STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace

NTSTATUS UsbDeviceRoot::ConfigureIdleWake() {
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
    idle.IdleTimeout = kIdleTimeoutMs;
    idle.UserControlOfIdleSettings = IdleAllowUserControl;
    NTSTATUS status = WdfDeviceAssignS0IdleSettings(wdfDevice, &idle);
    if (!Accepted(status)) {
        KPLAT_TRACE_ERROR("WdfDeviceAssignS0IdleSettings: 0x%08x", static_cast<unsigned>(status));
        return status;
    }
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
    wake.UserControlOfWakeSettings = WakeAllowUserControl;
    status = WdfDeviceAssignSxWakeSettings(wdfDevice, &wake);
    if (!Accepted(status)) {
        KPLAT_TRACE_ERROR("WdfDeviceAssignSxWakeSettings: 0x%08x", static_cast<unsigned>(status));
        return status;
    }
    return STATUS_SUCCESS;
}
