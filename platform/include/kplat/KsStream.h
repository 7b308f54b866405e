// Kernel streaming: pin connection, stream headers, the standard transport's stream
// pointers and the pin routines a minidriver calls. Included by Ks.h.
#pragma once

typedef struct {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY;

// A pin create request: this record and the data format follow the pin's create-item name.
typedef struct {
    KSIDENTIFIER Interface;
    KSIDENTIFIER Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

typedef struct {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME_STREAM;

typedef struct {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME_STREAM PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;

typedef struct {
    PUCHAR Data;
    ULONG Count;
    ULONG Remaining;
} KSSTREAM_POINTER_OFFSET, *PKSSTREAM_POINTER_OFFSET;

typedef struct _KSSTREAM_POINTER KSSTREAM_POINTER, *PKSSTREAM_POINTER;
struct _KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    PKSSTREAM_POINTER_OFFSET Offset; // OffsetIn for a pin that takes data, else OffsetOut
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};

typedef enum { KSSTREAM_POINTER_STATE_UNLOCKED, KSSTREAM_POINTER_STATE_LOCKED } KSSTREAM_POINTER_STATE;

typedef void (*PFNKSSTREAMPOINTER)(PKSSTREAM_POINTER StreamPointer);
typedef void (*PFNKSPINPOWER)(PKSPIN Pin, DEVICE_POWER_STATE State);

// Pins: parents, processing and power. IRQL: up to DISPATCH_LEVEL unless said otherwise.
KPLAT_API PKSFILTER KsPinGetParentFilter(PKSPIN Pin);
KPLAT_API PKSDEVICE KsPinGetDevice(PKSPIN Pin);
KPLAT_API PKSFILTER KsGetFilterFromIrp(PIRP Irp);
KPLAT_API PKSPIN KsGetPinFromIrp(PIRP Irp);
// Asks for a call of the pin's Process dispatch, now or (Asynchronous) from a worker.
KPLAT_API void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous);
// PASSIVE_LEVEL: the pin's sleep and wake callbacks, called around device power changes.
KPLAT_API void KsPinRegisterPowerCallbacks(PKSPIN Pin, PFNKSPINPOWER Sleep, PFNKSPINPOWER Wake);
KPLAT_API void KsPinAcquireProcessingMutex(PKSPIN Pin);
KPLAT_API void KsPinReleaseProcessingMutex(PKSPIN Pin);

// Stream pointers over the pin's frame queue.
KPLAT_API PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
KPLAT_API PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN Pin);
KPLAT_API PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER StreamPointer);
KPLAT_API NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER StreamPointer, PFNKSSTREAMPOINTER CancelCallback,
                                        ULONG ContextSize, PKSSTREAM_POINTER* CloneStreamPointer);
KPLAT_API void KsStreamPointerDelete(PKSSTREAM_POINTER StreamPointer);
KPLAT_API NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer);
KPLAT_API void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);
// Moves the pointer by InUsed and OutUsed bytes; a frame used up (or ejected) is left for
// the next one. STATUS_DEVICE_NOT_READY when no frame follows.
KPLAT_API NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                                 ULONG OutUsed, BOOLEAN Eject);
KPLAT_API void KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                                      ULONG OutUsed, BOOLEAN Eject);

// PASSIVE_LEVEL, with the mutex of the object bag held: replaces *PointerToPointer with a
// copy of NewSize bytes (OldSize copied, the rest zeroed) kept in the bag.
KPLAT_API NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointer, ULONG NewSize,
                           ULONG OldSize, ULONG Tag);

static_assert(sizeof(KSPIN_CONNECT) == 72, "KSPIN_CONNECT is 72 bytes");
static_assert(sizeof(KSSTREAM_HEADER) == 56, "KSSTREAM_HEADER is 56 bytes");
