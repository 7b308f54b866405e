// The kernel-streaming simulation's records: devices, factories, filters, pins, their frame
// queues and stream pointers; shared by the class driver's sources.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kplat/KsMedia.h"

namespace ksim {
class SimWorker;
}

namespace ksim::detail {

// A recursive mutex that knows its owner, for the verifier's ownership checks.
struct OwnedMutex {
    std::recursive_mutex mutex;
    std::atomic<std::thread::id> owner{};
    int depth = 0; // under mutex
    void Acquire();
    void Release();
    // Only the owner itself can see its own id here.
    bool HeldByCaller() const { return owner.load() == std::this_thread::get_id(); }
};

struct Bag {
    OwnedMutex* owner = nullptr;
    const char* ownerName = "";
    std::vector<std::pair<PVOID, PFNKSFREE>> items;
};
void FreeBag(Bag& bag);

enum class KsObjectKind { Filter = 1, Pin = 2 };

// The first member of what a kernel-streaming file's FsContext points to.
struct KsObjectHeader {
    KsObjectKind kind;
};

struct Factory;
struct DeviceRecord;
struct PinRecord;

struct FilterRecord {
    KsObjectHeader header{KsObjectKind::Filter};
    KSFILTER pub{};
    Bag bag;
    OwnedMutex control;
    Factory* factory = nullptr;
    DeviceRecord* device = nullptr;
    std::vector<PinRecord*> pins; // under control
};

struct Factory {
    std::u16string referenceString;
    const KSFILTER_DESCRIPTOR* descriptor = nullptr;
    ULONG flags = 0;
    std::vector<FilterRecord*> filters;
};

struct DeviceRecord {
    KSDEVICE pub{};
    OwnedMutex mutex;
    Bag bag;
    std::vector<std::unique_ptr<Factory>> factories;
    PDEVICE_OBJECT fdo = nullptr;
};

// A frame of a pin's queue: the client's pending IRP, its stream header at the start of the
// IRP's buffer and the data behind it.
struct Frame {
    PIRP irp = nullptr;
    PKSSTREAM_HEADER header = nullptr;
    int clones = 0;      // clones referring to it
    bool passed = false; // the leading edge has left it
};

struct StreamPointerRecord {
    KSSTREAM_POINTER pub{}; // first: the minidriver's pointer is this record's address
    PinRecord* pin = nullptr;
    Frame* frame = nullptr;
    bool locked = false;
    bool ranOff = false; // the leading edge left the last frame while locked; unlock still due
    bool leadingEdge = false;
    PFNKSSTREAMPOINTER cancel = nullptr;
    std::vector<uint8_t> context;
};

struct PinRecord {
    KsObjectHeader header{KsObjectKind::Pin};
    KSPIN pub{};
    Bag bag;
    FilterRecord* filter = nullptr;
    std::vector<uint8_t> format; // the connection format
    PFNKSPINPOWER sleep = nullptr;
    PFNKSPINPOWER wake = nullptr;

    // The queue, its leading edge and clones.
    std::mutex queueLock;
    std::deque<Frame*> frames;      // under queueLock; from the oldest frame still held
    StreamPointerRecord leading;    // under queueLock
    std::vector<StreamPointerRecord*> clones; // under queueLock, oldest first

    // Processing: one Process call at a time.
    std::mutex processLock;
    bool processing = false; // under processLock
    bool again = false;      // under processLock
    bool closing = false;    // under processLock
    std::recursive_mutex processMutex; // held around Process, KsPinAcquireProcessingMutex
    KEVENT workerWake;
    std::unique_ptr<SimWorker> worker;
    std::atomic<bool> workerQuit{false};
};

struct KsState {
    std::mutex mutex;
    std::vector<DeviceRecord*> devices;
    std::vector<PinRecord*> pins; // live pins, for handle checks
};
KsState& Ks();

NTSTATUS CompleteKsIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

// Pins (KsPin.cpp).
NTSTATUS CreatePin(DeviceRecord* d, FilterRecord* filter, PIRP irp);
NTSTATUS ClosePin(PinRecord* pin, PIRP irp);
NTSTATUS QueueFrame(PinRecord* pin, PIRP irp, bool write);
// Walks the pin's state one step at a time to `to`; the first failure stops the walk.
NTSTATUS SetPinState(PinRecord* pin, KSSTATE to);
void PowerPins(DeviceRecord* d, bool sleep, DEVICE_POWER_STATE state);
PinRecord* LivePin(PKSPIN pin);

// Properties (KsProperty.cpp): IOCTL_KS_PROPERTY on a filter or pin file.
NTSTATUS DispatchProperty(FilterRecord* filter, PinRecord* pin, PIRP irp);

} // namespace ksim::detail
