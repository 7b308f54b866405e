// Hardware ids of any content and length, with no terminator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "conduix/HardwareId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t length = size / sizeof(char16_t);
    // Exactly the length given, so that a read past it is caught.
    auto text = std::make_unique<char16_t[]>(length == 0 ? 1 : length);
    if (length != 0)
        std::memcpy(text.get(), data, length * sizeof(char16_t));
    const UsbIds ids = ParseUsbHardwareId(text.get(), length);
    if (ProductNameFor(ids.productId) != nullptr && ids.productId == 0)
        __builtin_trap();
    return 0;
}
