// The USB vendor and product ids in a device's first hardware id
// ("USB\VID_3A7C&PID_9646&REV_0100"), and which vendors and products the
// library lists.
#pragma once

#include <cstddef>
#include <cstdint>

struct UsbIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Finds "USB" (else "usb"), skips it and its separator, and reads the tokens
// between '&' and '#': "VID_" and "PID_" (any case) followed by exactly four
// hexadecimal digits. Ids not found stay 0. Reads no character at or past
// length, nor past a terminating zero.
UsbIds ParseUsbHardwareId(const char16_t* text, size_t length);

bool IsAcceptedVendor(uint16_t vendorId);

// The name the library gives a product, or null when the device's own
// description names it.
const char16_t* ProductNameFor(uint16_t productId);
