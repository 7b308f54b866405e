// The I/O manager's records of IRPs and device objects, shared by its sources.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kplat/Wdm.h"

namespace ksim::detail {

enum class IrpKind {
    Driver, // IoAllocateIrp: the driver frees it
    Built,  // IoBuildDeviceIoControlRequest: the I/O manager finishes and frees it
    Host,   // sent by the simulated system: the host collects and frees it
    Framework, // the framework's IRP of a request not made from an IRP: freed with it
};

struct IrpRecord {
    uint64_t serial = 0;
    IrpKind kind = IrpKind::Driver;
    PIRP irp = nullptr;
    int stackCount = 0;
    uint32_t processId = 0;     // the process that issued it (IoGetRequestorProcessId)
    bool completing = false;    // completion unwinding has begun and not stopped
    bool completed = false;     // unwound to the top: nothing may complete it again
    uint64_t generation = 0;    // completions begun
    int activeCalls = 0;        // IofCallDriver frames on it
    bool finishDeferred = false;
    int unwoundTo = 0;          // highest stack location index unwound
    std::vector<uint8_t> marked;          // IoMarkIrpPending per location index
    std::vector<uint8_t> returnedPending; // STATUS_PENDING returned per location index
    // Built requests: the caller's output buffer and whether it is copied back.
    PVOID outputBuffer = nullptr;
    ULONG outputLength = 0;
    bool copyBack = false;
    bool ownsSystemBuffer = false;
    // Host requests: called once the IRP unwound to the top (the host frees it).
    std::function<void(PIRP)> onFinish;
};

struct IoState {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<IrpRecord>> irps;
    uint64_t nextSerial = 1;
    std::vector<PDEVICE_OBJECT> devices;
    // Deleted while a device above was still attached: freed once it detaches.
    std::vector<PDEVICE_OBJECT> deletePending;
};

IoState& Io();
std::shared_ptr<IrpRecord> FindIrp(PIRP irp);
// Allocates an IRP with `stackSize` locations, its record of `kind` registered.
PIRP AllocateIrp(CCHAR stackSize, IrpKind kind, std::shared_ptr<IrpRecord>* record);
// Frees the IRP's memory and forgets its record.
void ReleaseIrp(PIRP irp);
size_t LiveIrps();
size_t LiveDeviceObjects(PDRIVER_OBJECT driver);

} // namespace ksim::detail
