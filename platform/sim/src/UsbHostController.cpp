// The simulated host controller: checks each transfer as the bus driver would, schedules
// isochronous transfers by frame, moves their data to and from the device in frame order
// and completes them at DISPATCH_LEVEL on its completion threads. A bulk or interrupt IN
// asks the device for whole packets; a packet the buffer's tail cannot hold is babble.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>

#include "FxUsbTypes.h"
#include "ksim/Threads.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

constexpr int64_t kTicksPerFrame = kSimTicksPerMs;
constexpr ULONG kAsapLead = 2; // frames ahead of the current one for a new ASAP stream

LONG FrameDistance(ULONG to, ULONG from) { return static_cast<LONG>(to - from); }

int64_t FrameEnd(ULONG frame) {
    return static_cast<int64_t>(frame - kSimFirstFrame + 1) * kTicksPerFrame;
}

} // namespace

struct SimHostController::Impl {
    explicit Impl(SimUsbDevice& d) : device(d) {}

    struct Entry {
        std::shared_ptr<FxRequest> request;
        std::shared_ptr<FxUsbTransfer> transfer;
        int64_t due = -1; // simulated time it is processed; -1: only a cancel ends it
        int64_t deadline = -1; // the send's time-out: cancelled then with STATUS_IO_TIMEOUT
        uint64_t seq = 0;
        bool claimed = false;
        bool bulkUrb = false; // a bulk or interrupt URB: not counted with the isochronous ones
        ULONG submitFrame = 0;
        ULONG startFrame = 0;
        // The outcome, once known (at submission for a refused transfer).
        bool decided = false; // the outcome below is fixed
        NTSTATUS status = STATUS_SUCCESS;
        USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    };

    SimUsbDevice& device;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Entry>> entries; // under mutex
    std::map<const FxUsbPipe*, ULONG> nextAsapFrame; // under mutex
    std::set<const void*> urbsInFlight;              // under mutex
    uint64_t nextSeq = 0;
    std::atomic<uint64_t> generation{0};
    bool stopping = false;
    int threadCount = 2;
    std::vector<std::unique_ptr<SimWorker>> threads; // under mutex
    PVOID key[1] = {this};

    // Fault injection, under mutex.
    uint64_t delaySkip = 0, delayCount = 0;
    int64_t delayTicks = 0, everyDelay = 0;
    uint64_t failSkip = 0, failCount = 0;
    NTSTATUS failStatus = STATUS_UNSUCCESSFUL;

    std::atomic<uint64_t> submitted{0}, completed{0}, lateStarts{0}, badStarts{0};
    std::atomic<int> concurrent{0}, maxConcurrent{0};

    void Notify() {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        Sched().NotifyObjectLocked(this);
    }

    // Lock held: starts the completion threads on first use.
    void EnsureThreadsLocked() {
        if (!threads.empty() || stopping)
            return;
        for (int i = 0; i < threadCount; ++i)
            threads.push_back(std::make_unique<SimWorker>([this] { Run(); }));
    }

    void Add(std::unique_ptr<Entry> entry) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entry->seq = nextSeq++;
            if (entry->transfer->urb)
                urbsInFlight.insert(entry->transfer->urb);
            entries.push_back(std::move(entry));
            ++generation;
            EnsureThreadsLocked();
        }
        Notify();
    }

    // Lock held: takes the request's entry out if no thread works on it.
    std::unique_ptr<Entry> TakeLocked(const FxRequest* request) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if ((*it)->request.get() == request && !(*it)->claimed) {
                std::unique_ptr<Entry> e = std::move(*it);
                entries.erase(it);
                if (e->transfer->urb)
                    urbsInFlight.erase(e->transfer->urb);
                return e;
            }
        }
        return nullptr;
    }

    void Run() {
        for (;;) {
            uint64_t seen;
            Entry* picked = nullptr;
            int64_t next = -1;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                seen = generation.load();
                int64_t now = SimClock::Now();
                for (auto& e : entries) {
                    if (e->claimed)
                        continue;
                    if (e->deadline >= 0 && !e->decided) {
                        if (e->deadline <= now) {
                            // Timed out before the device took it.
                            Decide(*e, STATUS_IO_TIMEOUT, USBD_STATUS_CANCELED);
                            e->due = now;
                        } else if (next < 0 || e->deadline < next) {
                            next = e->deadline;
                        }
                    }
                    if (e->due < 0)
                        continue;
                    if (e->due <= now) {
                        if (!picked || e->due < picked->due ||
                            (e->due == picked->due && e->seq < picked->seq))
                            picked = e.get();
                    } else if (next < 0 || e->due < next) {
                        next = e->due;
                    }
                }
                if (picked) {
                    picked->claimed = true;
                    // Data moves in frame order, one transfer at a time.
                    if (!Move(*picked)) {
                        picked->claimed = false;
                        picked->due += kTicksPerFrame;
                        picked = nullptr;
                        continue;
                    }
                }
            }
            if (picked) {
                Finish(picked);
                continue;
            }
            Scheduler& s = Sched();
            std::unique_lock<std::mutex> lock(s.mutex);
            if (generation.load() != seen)
                continue;
            s.BlockOnObjectsLocked(lock, next, key, 1);
        }
    }

    // Lock held. False when a bulk IN found nothing and is polled again next frame.
    bool Move(Entry& e) {
        FxUsbTransfer& t = *e.transfer;
        if (e.decided)
            return true;
        const ULONG frame = CurrentFrame();
        if (t.kind == FxUsbTransfer::Kind::Read) {
            if (!device.ConnectedAt(frame)) {
                Decide(e, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
                return true;
            }
            SimUsbAnswer a = device.BulkIn(t.pipe->info.EndpointAddress, t.buffer, t.length);
            if (a.noAnswer)
                return false;
            SetBulkResult(e, a);
            return true;
        }
        if (t.kind == FxUsbTransfer::Kind::Write) {
            if (!device.ConnectedAt(frame)) {
                Decide(e, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
                return true;
            }
            SimUsbAnswer a = device.BulkOut(t.pipe->info.EndpointAddress, t.buffer, t.length);
            if (a.noAnswer)
                return false;
            t.length = std::min(a.bytes, t.length);
            e.request->usbCompletion.Parameters.PipeWrite.Buffer = t.memory;
            e.request->usbCompletion.Parameters.PipeWrite.Length = t.length;
            e.request->usbCompletion.Parameters.PipeWrite.Offset = t.offset;
            Decide(e, USBD_SUCCESS(a.status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, a.status);
            return true;
        }
        if (t.kind == FxUsbTransfer::Kind::Urb) {
            if (e.bulkUrb)
                return MoveBulkUrb(e);
            MoveIsoch(e);
        }
        return true;
    }

    // Lock held. False when the device NAKed and the URB is offered again next frame.
    bool MoveBulkUrb(Entry& e) {
        FxUsbTransfer& t = *e.transfer;
        _URB_BULK_OR_INTERRUPT_TRANSFER& u = t.urb->UrbBulkOrInterruptTransfer;
        const FxUsbPipe& pipe = *t.pipe;
        auto finish = [&](USBD_STATUS status, size_t bytes) {
            u.TransferBufferLength = static_cast<ULONG>(bytes);
            u.Hdr.Status = status;
            Decide(e,
                   USBD_SUCCESS(status)                ? STATUS_SUCCESS
                   : status == USBD_STATUS_DEVICE_GONE ? STATUS_DEVICE_NOT_CONNECTED
                                                       : STATUS_UNSUCCESSFUL,
                   status);
            return true;
        };
        if (!device.ConnectedAt(CurrentFrame()))
            return finish(USBD_STATUS_DEVICE_GONE, 0);
        auto* buffer = static_cast<uint8_t*>(u.TransferBuffer);
        const size_t length = u.TransferBufferLength;
        if (!pipe.In()) {
            SimUsbAnswer a = device.BulkOut(pipe.info.EndpointAddress, buffer, length);
            if (a.noAnswer)
                return false;
            return finish(a.status, std::min(a.bytes, length));
        }
        // The host keeps asking while the buffer has room, each time for a whole packet; a
        // short packet ends the transfer (not an error on a high-speed controller, with or
        // without USBD_SHORT_TRANSFER_OK).
        const size_t packet = pipe.info.MaximumPacketSize;
        const size_t asked = packet ? (length + packet - 1) / packet * packet : length;
        std::vector<uint8_t> staging;
        uint8_t* into = buffer;
        if (asked != length) {
            staging.resize(asked);
            into = staging.data();
        }
        SimUsbAnswer a = device.BulkIn(pipe.info.EndpointAddress, into, asked);
        if (a.noAnswer)
            return false;
        size_t bytes = std::min(a.bytes, asked);
        USBD_STATUS status = a.status;
        if (bytes > length) { // the last packet ran past the buffer's end
            status = USBD_STATUS_BABBLE_DETECTED;
            bytes = length;
        }
        if (into != buffer && bytes != 0)
            std::memcpy(buffer, into, bytes);
        return finish(status, bytes);
    }

    void Decide(Entry& e, NTSTATUS status, USBD_STATUS usbd) {
        e.decided = true;
        e.status = status;
        e.usbd = usbd;
    }

    void SetBulkResult(Entry& e, const SimUsbAnswer& a) {
        size_t bytes = std::min(a.bytes, e.transfer->length);
        e.request->usbCompletion.UsbdStatus = a.status;
        e.request->usbCompletion.Parameters.PipeRead.Buffer = e.transfer->memory;
        e.request->usbCompletion.Parameters.PipeRead.Length = bytes;
        e.request->usbCompletion.Parameters.PipeRead.Offset = e.transfer->offset;
        Decide(e, USBD_SUCCESS(a.status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, a.status);
        e.transfer->length = bytes;
    }

    void MoveIsoch(Entry& e) {
        FxUsbTransfer& t = *e.transfer;
        _URB_ISOCH_TRANSFER& u = t.urb->UrbIsochronousTransfer;
        const FxUsbPipe& pipe = *t.pipe;
        const ULONG perFrame = pipe.PacketsPerFrame();
        const ULONG step = pipe.highSpeed ? 8 / perFrame : 1;
        auto* buffer = static_cast<uint8_t*>(u.TransferBuffer);
        ULONG errors = 0;
        bool gone = false;
        for (ULONG i = 0; i < u.NumberOfPackets; ++i) {
            USBD_ISO_PACKET_DESCRIPTOR& p = u.IsoPacket[i];
            const ULONG frame = e.startFrame + i / perFrame;
            if (FrameDistance(frame, e.submitFrame) <= 0) {
                p.Status = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
                if (pipe.In())
                    p.Length = 0;
                ++errors;
                continue;
            }
            if (!device.ConnectedAt(frame)) {
                gone = true;
                break;
            }
            const uint64_t interval =
                pipe.highSpeed ? static_cast<uint64_t>(frame - kSimFirstFrame) * 8 + (i % perFrame) * step
                               : frame - kSimFirstFrame;
            SimUsbAnswer a;
            if (pipe.In()) {
                ULONG end = i + 1 < u.NumberOfPackets ? u.IsoPacket[i + 1].Offset
                                                      : u.TransferBufferLength;
                size_t room = std::min<size_t>(end - p.Offset, pipe.info.MaximumPacketSize);
                a = device.IsochIn(pipe.info.EndpointAddress, interval, buffer + p.Offset, room);
                if (a.bytes > room) {
                    a.status = USBD_STATUS_BABBLE_DETECTED;
                    a.bytes = room;
                }
                p.Length = static_cast<ULONG>(a.bytes);
            } else {
                a = device.IsochOut(pipe.info.EndpointAddress, interval, buffer + p.Offset, p.Length);
            }
            p.Status = a.status;
            if (USBD_ERROR(a.status))
                ++errors;
        }
        if (gone) {
            Decide(e, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
            u.Hdr.Status = USBD_STATUS_DEVICE_GONE;
            return;
        }
        u.ErrorCount = errors;
        const bool failed = errors == u.NumberOfPackets;
        u.Hdr.Status = failed ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
        Decide(e, failed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS, u.Hdr.Status);
    }

    void Finish(Entry* picked) {
        std::unique_ptr<Entry> e;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->get() == picked) {
                    e = std::move(*it);
                    entries.erase(it);
                    break;
                }
            }
            if (e && e->transfer->urb)
                urbsInFlight.erase(e->transfer->urb);
        }
        if (!e)
            return;
        if (e->transfer->kind == FxUsbTransfer::Kind::Urb && !e->bulkUrb)
            ++completed;
        int now = ++concurrent;
        for (int seen = maxConcurrent.load(); now > seen && !maxConcurrent.compare_exchange_weak(seen, now);) {
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        Complete(*e, e->status, e->usbd);
        KeLowerIrql(old);
        --concurrent;
    }

    static void Complete(Entry& e, NTSTATUS status, USBD_STATUS usbd) {
        WDF_USB_REQUEST_COMPLETION_PARAMS& c = e.request->usbCompletion;
        c.UsbdStatus = usbd;
        ULONG_PTR information = 0;
        switch (e.transfer->kind) {
        case FxUsbTransfer::Kind::Urb:
            c.Type = WdfUsbRequestTypePipeUrb;
            c.Parameters.PipeUrb.Buffer = e.transfer->urb;
            break;
        case FxUsbTransfer::Kind::Read:
            c.Type = WdfUsbRequestTypePipeRead;
            information = NT_SUCCESS(status) ? e.transfer->length : 0;
            break;
        case FxUsbTransfer::Kind::Write:
            c.Type = WdfUsbRequestTypePipeWrite;
            information = NT_SUCCESS(status) ? e.transfer->length : 0;
            break;
        case FxUsbTransfer::Kind::Control:
            c.Type = WdfUsbRequestTypeDeviceControlTransfer;
            information = NT_SUCCESS(status) ? e.transfer->length : 0;
            break;
        }
        CompleteSentRequest(e.request, status, information);
    }
};

namespace {

// Checks an isochronous URB as the bus driver does; false when it was refused (reported
// and completed).
bool CheckIsoch(SimHostController::Impl& hc, SimHostController::Impl::Entry& e) {
    FxUsbTransfer& t = *e.transfer;
    const FxUsbPipe& pipe = *t.pipe;
    auto refuse = [&](NTSTATUS status, USBD_STATUS usbd) {
        hc.Decide(e, status, usbd);
        return false;
    };
    auto malformed = [&](const std::string& why) {
        SimVerifier::Report(SimCheck::UsbBadTransfer,
                            Format("isochronous URB on endpoint 0x%02x: %s",
                                   pipe.info.EndpointAddress, why.c_str()));
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    };
    if (t.urbRoom < offsetof(_URB_ISOCH_TRANSFER, IsoPacket))
        return malformed("the URB memory is shorter than the URB");
    _URB_ISOCH_TRANSFER& u = t.urb->UrbIsochronousTransfer;
    if (u.Hdr.Function != URB_FUNCTION_ISOCH_TRANSFER)
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
    if (pipe.info.PipeType != WdfUsbPipeTypeIsochronous)
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    const ULONG n = u.NumberOfPackets;
    if (n == 0 || n > 1024)
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    const size_t needed = offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                          static_cast<size_t>(n) * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    if (t.urbRoom < needed)
        return malformed(Format("%lu packets need %zu bytes of URB memory, it has %zu",
                                static_cast<unsigned long>(n), needed, t.urbRoom));
    if (u.Hdr.Length < needed)
        return malformed(Format("header length %u is short of %zu", u.Hdr.Length, needed));
    if (u.PipeHandle != static_cast<const void*>(&pipe))
        return malformed("the URB names another pipe than the one it was formatted for");
    const bool in = (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    if (in != pipe.In())
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    if (n % pipe.PacketsPerFrame() != 0)
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    if (u.TransferBuffer == nullptr && u.TransferBufferLength != 0)
        return malformed("no transfer buffer");
    for (ULONG i = 0; i < n; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& p = u.IsoPacket[i];
        const ULONG end = i + 1 < n ? u.IsoPacket[i + 1].Offset : u.TransferBufferLength;
        if (p.Offset > end || end > u.TransferBufferLength)
            return malformed(Format("packet %lu at offset %lu lies outside its buffer of %lu bytes",
                                    static_cast<unsigned long>(i),
                                    static_cast<unsigned long>(p.Offset),
                                    static_cast<unsigned long>(u.TransferBufferLength)));
        if (!in && p.Length > end - p.Offset)
            return malformed(Format("packet %lu of %lu bytes overlaps the next packet or passes "
                                    "the buffer's end",
                                    static_cast<unsigned long>(i),
                                    static_cast<unsigned long>(p.Length)));
        if (!in && p.Length > pipe.info.MaximumPacketSize)
            return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    }
    return true;
}

// Checks a bulk or interrupt URB as the bus driver does. Its length need not be a whole
// number of packets: the framework's packet-size check is for the reads it formats, and it
// does not examine a driver's own URB.
bool CheckBulkUrb(SimHostController::Impl& hc, SimHostController::Impl::Entry& e) {
    FxUsbTransfer& t = *e.transfer;
    const FxUsbPipe& pipe = *t.pipe;
    auto refuse = [&](NTSTATUS status, USBD_STATUS usbd) {
        hc.Decide(e, status, usbd);
        return false;
    };
    auto malformed = [&](const std::string& why) {
        SimVerifier::Report(SimCheck::UsbBadTransfer,
                            Format("bulk or interrupt URB on endpoint 0x%02x: %s",
                                   pipe.info.EndpointAddress, why.c_str()));
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    };
    if (t.urbRoom < sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER))
        return malformed("the URB memory is shorter than the URB");
    _URB_BULK_OR_INTERRUPT_TRANSFER& u = t.urb->UrbBulkOrInterruptTransfer;
    if (u.Hdr.Length != sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER))
        return malformed(Format("header length %u is not the URB's %zu", u.Hdr.Length,
                                sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
    if (pipe.info.PipeType != WdfUsbPipeTypeBulk && pipe.info.PipeType != WdfUsbPipeTypeInterrupt)
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    if (u.PipeHandle != static_cast<const void*>(&pipe))
        return malformed("the URB names another pipe than the one it was formatted for");
    const bool in = (u.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    if (in != pipe.In())
        return refuse(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    if (u.TransferBuffer == nullptr && u.TransferBufferLength != 0)
        return malformed("no transfer buffer");
    return true;
}

void ScheduleIsoch(SimHostController::Impl& hc, SimHostController::Impl::Entry& e) {
    _URB_ISOCH_TRANSFER& u = e.transfer->urb->UrbIsochronousTransfer;
    const FxUsbPipe* pipe = e.transfer->pipe.get();
    const ULONG frames = u.NumberOfPackets / pipe->PacketsPerFrame();
    const ULONG now = SimHostController::CurrentFrame();
    e.submitFrame = now;
    ULONG start;
    {
        std::lock_guard<std::mutex> lock(hc.mutex);
        if (u.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
            auto it = hc.nextAsapFrame.find(pipe);
            start = it != hc.nextAsapFrame.end() && FrameDistance(it->second, now) > 0
                        ? it->second
                        : now + kAsapLead;
        } else {
            start = u.StartFrame;
        }
        if (FrameDistance(start, now) > USBD_ISO_START_FRAME_RANGE ||
            FrameDistance(start, now) < -USBD_ISO_START_FRAME_RANGE) {
            ++hc.badStarts;
            hc.Decide(e, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME);
            u.Hdr.Status = USBD_STATUS_BAD_START_FRAME;
            e.due = FrameEnd(now);
            return;
        }
        hc.nextAsapFrame[pipe] = start + frames;
        int64_t delay = hc.everyDelay;
        if (hc.delaySkip > 0) {
            --hc.delaySkip;
        } else if (hc.delayCount > 0) {
            --hc.delayCount;
            delay += hc.delayTicks;
        }
        u.StartFrame = start;
        e.startFrame = start;
        ULONG last = start + frames - 1;
        if (FrameDistance(last, now) <= 0)
            last = now; // entirely late: reported at the end of this frame
        e.due = FrameEnd(last) + delay;
    }
    if (FrameDistance(start, now) <= 0)
        ++hc.lateStarts;
}

} // namespace

namespace ksim::detail {

void HostSubmit(SimHostController& host, const std::shared_ptr<FxRequest>& request) {
    SimHostController::Impl& hc = host.Internals();
    auto entry = std::make_unique<SimHostController::Impl::Entry>();
    entry->request = request;
    entry->transfer = request->usbTransfer;
    {
        std::lock_guard<std::mutex> lock(FxLock());
        entry->deadline = request->sendDeadline;
    }
    FxUsbTransfer& t = *entry->transfer;
    const ULONG frame = SimHostController::CurrentFrame();
    const bool connected = hc.device.ConnectedAt(frame);
    using Kind = FxUsbTransfer::Kind;

    if (t.pipe) {
        bool stale;
        {
            std::lock_guard<std::mutex> lock(FxLock());
            stale = t.pipe->stale;
        }
        if (stale) {
            SimVerifier::Report(SimCheck::UsbStalePipe,
                                Format("a transfer was sent on pipe 0x%02x of a configuration or "
                                       "setting that was replaced",
                                       t.pipe->info.EndpointAddress));
            SimHostController::Impl::Complete(*entry, STATUS_INVALID_DEVICE_STATE,
                                              USBD_STATUS_INVALID_PIPE_HANDLE);
            return;
        }
    }
    if (!connected) {
        SimHostController::Impl::Complete(*entry, STATUS_DEVICE_NOT_CONNECTED,
                                          USBD_STATUS_DEVICE_GONE);
        return;
    }
    switch (t.kind) {
    case Kind::Control: {
        SimUsbAnswer a = hc.device.Control(t.setup, t.buffer);
        if (a.noAnswer) {
            hc.Add(std::move(entry)); // until cancelled
            return;
        }
        t.length = std::min(a.bytes, t.length);
        SimHostController::Impl::Complete(
            *entry, USBD_SUCCESS(a.status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, a.status);
        return;
    }
    case Kind::Write: {
        SimUsbAnswer a = hc.device.BulkOut(t.pipe->info.EndpointAddress, t.buffer, t.length);
        if (a.noAnswer) {
            entry->due = FrameEnd(frame); // NAKed: offered again every frame
            hc.Add(std::move(entry));
            return;
        }
        t.length = std::min(a.bytes, t.length);
        entry->request->usbCompletion.Parameters.PipeWrite.Buffer = t.memory;
        entry->request->usbCompletion.Parameters.PipeWrite.Length = t.length;
        entry->request->usbCompletion.Parameters.PipeWrite.Offset = t.offset;
        SimHostController::Impl::Complete(
            *entry, USBD_SUCCESS(a.status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, a.status);
        return;
    }
    case Kind::Read:
        entry->due = FrameEnd(frame);
        hc.Add(std::move(entry));
        return;
    case Kind::Urb:
        break;
    }

    entry->bulkUrb = t.urbRoom >= sizeof(_URB_HEADER) &&
                     t.urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    if (!entry->bulkUrb)
        ++hc.submitted;
    {
        std::lock_guard<std::mutex> lock(hc.mutex);
        if (hc.urbsInFlight.count(t.urb)) {
            SimVerifier::Report(SimCheck::UsbUrbInFlight,
                                Format("the URB at %p is sent again while the host controller "
                                       "holds it",
                                       static_cast<void*>(t.urb)));
            hc.Decide(*entry, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        }
    }
    if (entry->bulkUrb && !entry->decided && CheckBulkUrb(hc, *entry)) {
        entry->due = FrameEnd(frame); // NAKed INs are offered again every frame
    } else if (!entry->bulkUrb && !entry->decided && CheckIsoch(hc, *entry)) {
        bool failInline = false;
        NTSTATUS failStatus = STATUS_SUCCESS;
        {
            std::lock_guard<std::mutex> lock(hc.mutex);
            if (hc.failSkip > 0) {
                --hc.failSkip;
            } else if (hc.failCount > 0) {
                --hc.failCount;
                failInline = true;
                failStatus = hc.failStatus;
            }
        }
        if (failInline) {
            ++hc.completed;
            SimHostController::Impl::Complete(*entry, failStatus, USBD_STATUS_DEV_NOT_RESPONDING);
            return;
        }
        ScheduleIsoch(hc, *entry);
    } else {
        entry->due = FrameEnd(frame);
        if (entry->transfer->urb && t.urbRoom >= sizeof(_URB_HEADER))
            t.urb->UrbHeader.Status = entry->usbd;
        // A refused URB that is in flight already must not be taken for that one.
        entry->transfer = std::make_shared<FxUsbTransfer>(t);
        entry->transfer->urb = nullptr;
        entry->transfer->kind = Kind::Urb;
    }
    hc.Add(std::move(entry));
}

void HostCancel(SimHostController& host, const std::shared_ptr<FxRequest>& request) {
    SimHostController::Impl& hc = host.Internals();
    std::unique_ptr<SimHostController::Impl::Entry> e;
    {
        std::lock_guard<std::mutex> lock(hc.mutex);
        e = hc.TakeLocked(request.get());
    }
    if (!e)
        return; // completing now, or done
    if (e->transfer->kind == FxUsbTransfer::Kind::Urb && !e->bulkUrb)
        ++hc.completed;
    SimHostController::Impl::Complete(*e, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

void HostAbortPipe(SimHostController& host, const FxUsbPipe* pipe, NTSTATUS status) {
    SimHostController::Impl& hc = host.Internals();
    for (;;) {
        std::vector<std::unique_ptr<SimHostController::Impl::Entry>> taken;
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(hc.mutex);
            hc.nextAsapFrame.erase(pipe);
            for (auto it = hc.entries.begin(); it != hc.entries.end();) {
                if ((*it)->transfer->pipe.get() != pipe) {
                    ++it;
                } else if ((*it)->claimed) {
                    busy = true;
                    ++it;
                } else {
                    if ((*it)->transfer->urb)
                        hc.urbsInFlight.erase((*it)->transfer->urb);
                    taken.push_back(std::move(*it));
                    it = hc.entries.erase(it);
                }
            }
        }
        for (auto& e : taken) {
            if (e->transfer->kind == FxUsbTransfer::Kind::Urb && !e->bulkUrb)
                ++hc.completed;
            SimHostController::Impl::Complete(*e, status, USBD_STATUS_CANCELED);
        }
        if (!busy)
            return;
        std::this_thread::yield(); // a completion thread is finishing one of them
    }
}

} // namespace ksim::detail

namespace ksim {

SimUsbDevice::SimUsbDevice() = default;
SimUsbDevice::~SimUsbDevice() = default;

SimHostController& SimUsbDevice::Host() {
    static std::mutex creation;
    std::lock_guard<std::mutex> lock(creation);
    if (!host_)
        host_ = std::make_shared<SimHostController>(*this);
    return *host_;
}

SimUsbAnswer SimUsbDevice::Control(const WDF_USB_CONTROL_SETUP_PACKET&, uint8_t*) {
    return SimUsbAnswer::Stall();
}
SimUsbAnswer SimUsbDevice::IsochIn(UCHAR, uint64_t, uint8_t*, size_t) { return {}; }
SimUsbAnswer SimUsbDevice::IsochOut(UCHAR, uint64_t, const uint8_t*, size_t length) {
    return SimUsbAnswer::Bytes(length);
}
SimUsbAnswer SimUsbDevice::BulkIn(UCHAR, uint8_t*, size_t) { return SimUsbAnswer::Nak(); }
SimUsbAnswer SimUsbDevice::BulkOut(UCHAR, const uint8_t*, size_t length) {
    return SimUsbAnswer::Bytes(length);
}

SimHostController::SimHostController(SimUsbDevice& device)
    : impl_(std::make_unique<Impl>(device)) {}

SimHostController::~SimHostController() {
    std::vector<std::unique_ptr<SimWorker>> threads;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        ++impl_->generation;
        threads.swap(impl_->threads);
    }
    impl_->Notify();
    threads.clear(); // joins
}

ULONG SimHostController::CurrentFrame() {
    return kSimFirstFrame + static_cast<ULONG>(SimClock::Now() / kTicksPerFrame);
}

void SimHostController::SetCompletionThreads(int count) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->threadCount = count < 1 ? 1 : count;
}

void SimHostController::DelayCompletions(uint64_t skip, uint64_t count, int64_t delayTicks) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->delaySkip = skip;
    impl_->delayCount = count;
    impl_->delayTicks = delayTicks;
}

void SimHostController::DelayEveryCompletion(int64_t delayTicks) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->everyDelay = delayTicks;
}

void SimHostController::FailSendsInline(uint64_t skip, uint64_t count, NTSTATUS status) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->failSkip = skip;
    impl_->failCount = count;
    impl_->failStatus = status;
}

uint64_t SimHostController::IsochSubmitted() const { return impl_->submitted; }
uint64_t SimHostController::IsochCompleted() const { return impl_->completed; }
uint64_t SimHostController::LateStarts() const { return impl_->lateStarts; }
uint64_t SimHostController::BadStartFrames() const { return impl_->badStarts; }
int SimHostController::MaxConcurrentCompletions() const { return impl_->maxConcurrent; }

size_t SimHostController::InFlight() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->entries.size();
}

} // namespace ksim
