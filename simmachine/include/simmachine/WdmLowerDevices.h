// Device objects that stand below an upper driver in a simulated device stack:
//  - FrameworkBridge: puts the device driver's framework device (its own device object) in
//    the stack; IRPs become its requests and their results come back into the IRPs;
//  - LowerDeviceDouble: a scripted device driver for faults the real one cannot produce.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kplat/Wdm.h"
#include "ksim/Threads.h"
#include "simmachine/Machine.h"

namespace simm {

class FrameworkBridge {
public:
    // Adds the framework device for usb to the machine's loaded driver and attaches a device
    // object for it to pdo. Null when the framework's add fails (*status).
    static std::unique_ptr<FrameworkBridge> Attach(Machine& machine,
                                                   std::shared_ptr<VirtualUsbDevice> usb,
                                                   PDEVICE_OBJECT pdo, NTSTATUS* status);
    ~FrameworkBridge();
    PDEVICE_OBJECT Object() { return device_; }
    Device& Framework() { return *framework_; }
    bool Removed() const { return removed_; }

    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

private:
    FrameworkBridge() = default;
    NTSTATUS OnPnp(PIRP irp);
    NTSTATUS OnPower(PIRP irp);
    NTSTATUS OnCreate(PIRP irp);
    NTSTATUS OnCleanup(PIRP irp);
    NTSTATUS OnDeviceControl(PIRP irp, bool internal);
    void Track(PIRP irp, std::shared_ptr<PendingIo> pending);
    bool Untrack(PIRP irp);
    static void OnCancel(PDEVICE_OBJECT device, PIRP irp);
    void Detach();

    FrameworkBridge* self_ = nullptr; // what the device object's extension points to
    PDEVICE_OBJECT device_ = nullptr; // the framework device's own device object
    PDEVICE_OBJECT lower_ = nullptr;
    std::unique_ptr<Device> framework_;
    std::mutex mutex_;
    std::map<PFILE_OBJECT, std::shared_ptr<ksim::SimFile>> files_;
    std::map<PIRP, std::shared_ptr<PendingIo>> pending_;
    std::vector<std::unique_ptr<ksim::SimWorker>> waiters_;
    bool started_ = false;
    bool stopped_ = false; // a PnP stop until the next start
    bool surprised_ = false;
    bool removed_ = false;
    bool asleep_ = false;
};

class LowerDeviceDouble {
public:
    enum class Kind {
        Immediate,   // completed in the dispatch routine
        Pending,     // marked pending, completed by CompleteHeld
        UntilCancel, // pending; completed with STATUS_CANCELLED when cancelled
        LateAt,      // pending, cancel ignored; completed at simulated time `at`
    };
    struct Answer {
        Kind kind = Kind::Immediate;
        NTSTATUS status = STATUS_SUCCESS;
        std::vector<uint8_t> reply; // written into the output buffer
        ULONG_PTR information = ~ULONG_PTR(0); // default: the reply's size
        int64_t at = 0;
    };
    static Answer Reply(Kind kind, NTSTATUS status = STATUS_SUCCESS,
                        std::vector<uint8_t> reply = {}, int64_t at = 0) {
        Answer a;
        a.kind = kind;
        a.status = status;
        a.reply = std::move(reply);
        a.at = at;
        return a;
    }

    static std::unique_ptr<LowerDeviceDouble> Attach(PDEVICE_OBJECT pdo);
    ~LowerDeviceDouble();
    PDEVICE_OBJECT Object() { return device_; }

    // The answer to a KX_IOCTL_MESSAGE with this AVSM id, or to another control code.
    void SetMessageAnswer(uint32_t messageId, Answer answer);
    void SetCodeAnswer(uint32_t code, Answer answer);
    // Defaults: AVSM_GET_PID answers productId, AVSM_GET_SHARED_BUFFER this double's buffer.
    void SetProductId(uint16_t productId);
    uint8_t* Buffer() { return buffer_.data(); }
    size_t Received(uint32_t messageIdOrCode) const;
    // The input of the last request with this AVSM id or control code.
    std::vector<uint8_t> LastInput(uint32_t messageIdOrCode) const;
    size_t Held() const;
    // Completes the oldest held request.
    void CompleteHeld(NTSTATUS status, const std::vector<uint8_t>& reply = {});
    // Joins the workers of late completions.
    void Drain();

    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

private:
    LowerDeviceDouble() = default;
    NTSTATUS OnControl(PIRP irp);
    static void Finish(PIRP irp, const Answer& answer);
    static void OnCancel(PDEVICE_OBJECT device, PIRP irp);

    PDEVICE_OBJECT device_ = nullptr;
    PDEVICE_OBJECT lower_ = nullptr;
    std::vector<uint8_t> buffer_;
    mutable std::mutex mutex_;
    std::map<uint32_t, Answer> messageAnswers_;
    std::map<uint32_t, Answer> codeAnswers_;
    std::map<uint32_t, size_t> received_;
    std::map<uint32_t, std::vector<uint8_t>> inputs_;
    std::vector<PIRP> held_;
    std::vector<std::unique_ptr<ksim::SimWorker>> workers_;
};

} // namespace simm
