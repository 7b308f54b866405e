// Records of the isochronous streaming engine: the eight transfer pairs and the stream's
// schedule and statistics. The engine's routines are operations of UsbDeviceRoot.
#pragma once

#include <kx/KxStreamState.h>

#include "kplat/Kmdf.h"

class UsbDeviceRoot;

inline constexpr ULONG kTransferPairs = 8;
// Quanta of up to 6 frames (the largest packets per quantum); URBs and buffers hold one.
inline constexpr ULONG kLargestQuantumFrames = 6;
inline constexpr ULONG kUrbFixedBytes = 152;
inline constexpr ULONG kUrbPacketBytes = 12;
// Frames between the current frame and the first transfer of a (re-)anchored schedule.
inline constexpr ULONG kScheduleLead = 3;

inline constexpr LONG kStreamIdle = StreamIdle;
inline constexpr LONG kStreamStarting = StreamStarting;
inline constexpr LONG kStreamStreaming = StreamStreaming;

// One direction of a pair. Written at PASSIVE_LEVEL while no stream runs; the URB and the
// buffer belong to the host controller while the request is in flight.
struct TransferRecord {
    WDFREQUEST request;
    WDFMEMORY urbMemory; // child of the request
    PURB urb;
    UCHAR* buffer;
    ULONG bufferBytes;
    ULONG packetSize; // wMaxPacketSize of the endpoint
};

struct TransferPair {
    ULONG index;
    UsbDeviceRoot* device;
    LONG outstanding;     // transfers sent and not completed (0..2); interlocked
    ULONG quantumCount;   // quanta processed by this pair; the processing owner only
    USHORT packetErrors;  // the processing owner only, cleared before each processing
    TransferRecord in;
    TransferRecord out;
    // Under the stream lock.
    ULONG sequence;     // quantum number of its current submission
    ULONG startFrame;   // first frame of its current submission
    bool completed;     // both transfers are back, waiting for its turn
    bool error;         // a transfer of the quantum failed
    bool parked;        // a send failed: not resubmitted until the next stream
};

// Context of every isochronous request: its pair and its direction.
struct ISOCH_CONTEXT {
    TransferPair* pair;
    BOOLEAN in;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(ISOCH_CONTEXT, GetIsochContext)

struct IsochStream {
    TransferPair pairs[kTransferPairs];
    bool requestsAllocated; // PASSIVE_LEVEL, at start and free
    // Under the stream lock (with streamState).
    LONG references;      // StartStream calls not matched by StopStream
    ULONG pairsInFlight;  // fixed at stream start
    ULONG nextStartFrame; // first frame of the next submission
    ULONG nextSequence;   // quantum number of the next submission
    ULONG nextToProcess;  // quantum number whose pair is processed next
    bool processing;      // a completion is processing quanta in order
    // Interlocked.
    LONG transfersInFlight;
    LONG completions;
    // The processing owner only (one at a time, see `processing`).
    LONGLONG lastQuantumTime;
    LONGLONG thisQuantumTime;
    bool firstQuantum;
    double testTonePhase;
    ULONG reanchors; // times the schedule fell behind and restarted ahead of the bus
};
