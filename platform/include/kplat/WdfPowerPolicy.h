// Framework power policy of a device: the S0 idle and the Sx wake settings. Only the power
// policy owner may assign them (others get STATUS_INVALID_DEVICE_REQUEST). PASSIVE_LEVEL.
#pragma once

#include "kplat/WdfDevice.h"

// Describes when an idle device may enter a low-power state while the system runs, and whether it
// may wake a sleeping system. For each of the two there is a settings structure, an initialiser
// and an assign call, used in that order, with the caller's changes made between the last two.
// Enum value 0 is invalid in the enums here, so settings that skipped the initialiser do not pass
// for a real choice.
typedef enum _WDF_POWER_POLICY_S0_IDLE_CAPABILITIES {
    IdleCapsInvalid = 0,
    IdleCannotWakeFromS0,
    IdleCanWakeFromS0,
    IdleUsbSelectiveSuspend
} WDF_POWER_POLICY_S0_IDLE_CAPABILITIES;

typedef enum _WDF_POWER_POLICY_S0_IDLE_USER_CONTROL {
    IdleUserControlInvalid = 0,
    IdleDoNotAllowUserControl,
    IdleAllowUserControl
} WDF_POWER_POLICY_S0_IDLE_USER_CONTROL;

typedef enum _WDF_POWER_POLICY_SX_WAKE_USER_CONTROL {
    WakeUserControlInvalid = 0,
    WakeDoNotAllowUserControl,
    WakeAllowUserControl
} WDF_POWER_POLICY_SX_WAKE_USER_CONTROL;

// A marker for the framework's own time-out, not a duration to calculate with.
#define IdleTimeoutDefaultValue ((ULONG)0xFFFFFFFF)

typedef struct _WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS {
    ULONG Size;
    WDF_POWER_POLICY_S0_IDLE_CAPABILITIES IdleCaps;
    DEVICE_POWER_STATE DxState;
    ULONG IdleTimeout; // ms
    WDF_POWER_POLICY_S0_IDLE_USER_CONTROL UserControlOfIdleSettings;
    WDF_TRI_STATE Enabled;
    WDF_TRI_STATE PowerUpIdleDeviceOnSystemWake;
    ULONG IdleTimeoutType;
    WDF_TRI_STATE ExcludeD3Cold;
} WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS, *PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS;

// Clears the structure first, so changes to fields belong after this call. IdleTimeoutType is left
// at zero.
inline void WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS s,
                                                       WDF_POWER_POLICY_S0_IDLE_CAPABILITIES caps) {
    RtlZeroMemory(s, sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS));
    s->Size = sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS);
    s->IdleCaps = caps;
    s->IdleTimeout = IdleTimeoutDefaultValue;
    s->UserControlOfIdleSettings = IdleAllowUserControl;
    s->Enabled = WdfUseDefault;
    s->PowerUpIdleDeviceOnSystemWake = WdfUseDefault;
    s->ExcludeD3Cold = WdfUseDefault;
    // A device that cannot wake itself goes to D3. For the other capabilities PowerDeviceMaximum
    // is no real state but leaves the choice to the framework, based on the capabilities reported
    // for the device.
    s->DxState = caps == IdleCannotWakeFromS0 ? PowerDeviceD3 : PowerDeviceMaximum;
}

typedef struct _WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS {
    ULONG Size;
    DEVICE_POWER_STATE DxState;
    WDF_POWER_POLICY_SX_WAKE_USER_CONTROL UserControlOfWakeSettings;
    WDF_TRI_STATE Enabled;
    BOOLEAN ArmForWakeIfChildrenAreArmedForWake;
    BOOLEAN IndicateChildWakeOnParentWake;
} WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS, *PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS;

// Both BOOLEAN fields stay FALSE from the clearing, so passing wake between parent and children
// must be asked for explicitly.
inline void WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS s) {
    RtlZeroMemory(s, sizeof(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS));
    s->Size = sizeof(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS);
    s->Enabled = WdfUseDefault;
    s->DxState = PowerDeviceMaximum;
    s->UserControlOfWakeSettings = WakeAllowUserControl;
}

KPLAT_API NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE Device,
                                                 PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS Settings);
KPLAT_API NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE Device,
                                                 PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS Settings);
