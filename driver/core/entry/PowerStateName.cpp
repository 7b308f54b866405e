/*
 * Maps a power state to fixed text for the D0 entry and exit traces; the strings are literals, so
 * callers neither copy nor free them.
 */
#include "entry/PowerStateName.h"

const char* PowerStateName(WDF_POWER_DEVICE_STATE state) {
    switch (state) {
    case WdfPowerDeviceInvalid:
        return "WdfPowerDeviceInvalid";
    case WdfPowerDeviceD0:
        return "WdfPowerDeviceD0";
    case WdfPowerDeviceD1:
        return "WdfPowerDeviceD1";
    case WdfPowerDeviceD2:
        return "WdfPowerDeviceD2";
    case WdfPowerDeviceD3:
        return "WdfPowerDeviceD3";
    case WdfPowerDeviceD3Final:
        return "WdfPowerDeviceD3Final";
    case WdfPowerDevicePrepareForHibernation:
        return "WdfPowerDevicePrepareForHibernation";
    case WdfPowerDeviceMaximum:
        return "PowerDeviceMaximum";
    }
    // Reached for values without a case above, so the result is never null and can go straight to
    // %s.
    return "UnKnown Device Power State";
}
