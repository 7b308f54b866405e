// Fuzzes what the device driver below answers at a start (product id and shared-buffer
// replies of any length and content) and the names of files opened on the device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <kx/KxAvStreamMessages.h>
#include <kx/KxBufferLayout.h>

#include "entry/DriverEntry.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "primitives/KernelPool.h"
#include "simmachine/AvStreamStack.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- && size)
            out.push_back(Byte());
        return out;
    }
};

using Double = simm::LowerDeviceDouble;

Double::Answer AnswerFrom(Input& in, size_t maximum) {
    Double::Answer a;
    const uint8_t mode = in.Byte();
    a.status = (mode & 1) ? STATUS_DEVICE_NOT_READY : STATUS_SUCCESS;
    a.reply = in.Bytes(in.Byte() % (maximum + 1));
    a.information = in.Byte() % (maximum + 9);
    // The driver below writes every byte it reports (the I/O manager copies back that
    // many); it may report fewer than it wrote, or more than the caller's buffer holds.
    if (a.information > a.reply.size())
        a.reply.resize(std::min<size_t>(a.information, maximum), 0);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    ksim::SimClockScope clock;
    ksim::SimWdmDriver driver;
    if (driver.Load(AvStreamDriverEntry, u"Kavrin", kKxPoolTag) != STATUS_SUCCESS)
        return 0;
    {
        NTSTATUS status;
        auto stack = simm::AvStreamStack::OnDouble(driver, &status);
        Double& lower = *stack->Double();
        lower.SetProductId(static_cast<uint16_t>(in.Byte() | (in.Byte() << 8)));
        if (in.Byte() & 1)
            lower.SetMessageAnswer(AVSM_GET_PID, AnswerFrom(in, 24));
        if (in.Byte() & 1) {
            Double::Answer a = AnswerFrom(in, 32);
            // Keep any address the input names inside the double's own buffer.
            if (a.reply.size() >= 24) {
                uint64_t address = (in.Byte() & 1) ? reinterpret_cast<uintptr_t>(lower.Buffer()) : 0;
                memcpy(a.reply.data() + 16, &address, sizeof(address));
                uint32_t bufferSize;
                memcpy(&bufferSize, a.reply.data() + 12, sizeof(bufferSize));
                bufferSize = std::min<uint32_t>(bufferSize, kAvStreamBufferSize);
                memcpy(a.reply.data() + 12, &bufferSize, sizeof(bufferSize));
            }
            lower.SetMessageAnswer(AVSM_GET_SHARED_BUFFER, a);
        }
        if (NT_SUCCESS(status) && NT_SUCCESS(stack->Start())) {
            std::u16string name;
            for (size_t n = in.Byte() % 24; n-- && in.size;)
                name.push_back(static_cast<char16_t>(in.Byte() | (in.Byte() << 8)));
            auto file = stack->Open(nullptr, name, &status);
            if (file)
                file->Close();
        }
        stack->Remove();
    }
    driver.Unload();
    return 0;
}
