// Framework requests: parameters, buffers, completion, cancellation, and requests the
// driver creates and sends.
#pragma once

#include "kplat/WdfMemory.h"

typedef enum _WDF_REQUEST_TYPE {
    WdfRequestTypeCreate = 0x0,
    WdfRequestTypeClose = 0x2,
    WdfRequestTypeRead = 0x3,
    WdfRequestTypeWrite = 0x4,
    WdfRequestTypeDeviceControl = 0xE,
    WdfRequestTypeDeviceControlInternal = 0xF,
    WdfRequestTypeCleanup = 0x12,
    WdfRequestTypeOther = 0x1B,
    WdfRequestTypeUsb = 0x40
} WDF_REQUEST_TYPE;

typedef struct _WDF_REQUEST_PARAMETERS {
    ULONG Size;
    UCHAR MinorFunction;
    WDF_REQUEST_TYPE Type;
    union {
        struct {
            size_t Length;
            ULONG Key;
            LONGLONG DeviceOffset;
        } Read;
        struct {
            size_t Length;
            ULONG Key;
            LONGLONG DeviceOffset;
        } Write;
        struct {
            size_t OutputBufferLength;
            size_t InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
    } Parameters;
} WDF_REQUEST_PARAMETERS, *PWDF_REQUEST_PARAMETERS;

inline void WDF_REQUEST_PARAMETERS_INIT(PWDF_REQUEST_PARAMETERS parameters) {
    RtlZeroMemory(parameters, sizeof(WDF_REQUEST_PARAMETERS));
    parameters->Size = sizeof(WDF_REQUEST_PARAMETERS);
}

KPLAT_API VOID WdfRequestGetParameters(WDFREQUEST Request, PWDF_REQUEST_PARAMETERS Parameters);
// Buffered I/O: input and output are one system buffer. STATUS_BUFFER_TOO_SMALL when the
// buffer is shorter than MinimumRequiredSize or absent.
KPLAT_API NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST Request, size_t MinimumRequiredSize,
                                                 PVOID* Buffer, size_t* Length);
KPLAT_API NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST Request, size_t MinimumRequiredSize,
                                                  PVOID* Buffer, size_t* Length);
KPLAT_API NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST Request, WDFMEMORY* Memory);
KPLAT_API NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST Request, WDFMEMORY* Memory);

KPLAT_API VOID WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status);
KPLAT_API VOID WdfRequestCompleteWithInformation(WDFREQUEST Request, NTSTATUS Status,
                                                 ULONG_PTR Information);
KPLAT_API VOID WdfRequestSetInformation(WDFREQUEST Request, ULONG_PTR Information);
KPLAT_API ULONG_PTR WdfRequestGetInformation(WDFREQUEST Request);
KPLAT_API NTSTATUS WdfRequestGetStatus(WDFREQUEST Request);

KPLAT_API WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST Request);
KPLAT_API WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST Request);
KPLAT_API KPROCESSOR_MODE WdfRequestGetRequestorMode(WDFREQUEST Request);
// The user-mode framework's call; kernel code asks the IRP (IoGetRequestorProcessId).
KPLAT_API ULONG WdfRequestGetRequestorProcessId(WDFREQUEST Request);
KPLAT_API PIRP WdfRequestWdmGetIrp(WDFREQUEST Request);
KPLAT_API ULONG IoGetRequestorProcessId(PIRP Irp);

typedef VOID EVT_WDF_REQUEST_CANCEL(WDFREQUEST Request);
typedef EVT_WDF_REQUEST_CANCEL* PFN_WDF_REQUEST_CANCEL;

// STATUS_CANCELLED (and not marked) when the request was already cancelled.
KPLAT_API NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST Request,
                                              PFN_WDF_REQUEST_CANCEL EvtRequestCancel);
KPLAT_API VOID WdfRequestMarkCancelable(WDFREQUEST Request, PFN_WDF_REQUEST_CANCEL EvtRequestCancel);
// STATUS_CANCELLED when the cancel routine has been or is being called: the routine then
// completes the request.
KPLAT_API NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST Request);
KPLAT_API BOOLEAN WdfRequestIsCanceled(WDFREQUEST Request);

// From EvtIoStop (or later, while the queue is stopping): the driver keeps the request
// (Requeue FALSE; EvtIoResume follows when the device is back in D0) or hands it back to
// the head of its queue (Requeue TRUE; a cancelable request must be unmarked first).
KPLAT_API VOID WdfRequestStopAcknowledge(WDFREQUEST Request, BOOLEAN Requeue);
KPLAT_API NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST Request, WDFQUEUE DestinationQueue);
KPLAT_API NTSTATUS WdfRequestRequeue(WDFREQUEST Request);

// Requests the driver creates and sends to an I/O target.
typedef struct _WDF_REQUEST_COMPLETION_PARAMS {
    ULONG Size;
    WDF_REQUEST_TYPE Type;
    IO_STATUS_BLOCK IoStatus;
    union {
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } Write;
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } Read;
        struct {
            ULONG IoControlCode;
            struct {
                WDFMEMORY Buffer;
                size_t Offset;
            } Input;
            struct {
                WDFMEMORY Buffer;
                size_t Offset;
                size_t Length;
            } Output;
        } Ioctl;
        struct {
            struct _WDF_USB_REQUEST_COMPLETION_PARAMS* Completion;
        } Usb;
    } Parameters;
} WDF_REQUEST_COMPLETION_PARAMS, *PWDF_REQUEST_COMPLETION_PARAMS;

inline void WDF_REQUEST_COMPLETION_PARAMS_INIT(PWDF_REQUEST_COMPLETION_PARAMS params) {
    RtlZeroMemory(params, sizeof(WDF_REQUEST_COMPLETION_PARAMS));
    params->Size = sizeof(WDF_REQUEST_COMPLETION_PARAMS);
    params->Type = WdfRequestTypeOther;
}

typedef VOID EVT_WDF_REQUEST_COMPLETION_ROUTINE(WDFREQUEST Request, WDFIOTARGET Target,
                                                PWDF_REQUEST_COMPLETION_PARAMS Params,
                                                WDFCONTEXT Context);
typedef EVT_WDF_REQUEST_COMPLETION_ROUTINE* PFN_WDF_REQUEST_COMPLETION_ROUTINE;

#define WDF_REQUEST_SEND_OPTION_TIMEOUT 0x00000001u
#define WDF_REQUEST_SEND_OPTION_SYNCHRONOUS 0x00000002u
#define WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE 0x00000004u
#define WDF_REQUEST_SEND_OPTION_SEND_AND_FORGET 0x00000008u

typedef struct _WDF_REQUEST_SEND_OPTIONS {
    ULONG Size;
    ULONG Flags;
    LONGLONG Timeout;
} WDF_REQUEST_SEND_OPTIONS, *PWDF_REQUEST_SEND_OPTIONS;

inline void WDF_REQUEST_SEND_OPTIONS_INIT(PWDF_REQUEST_SEND_OPTIONS options, ULONG flags) {
    RtlZeroMemory(options, sizeof(WDF_REQUEST_SEND_OPTIONS));
    options->Size = sizeof(WDF_REQUEST_SEND_OPTIONS);
    options->Flags = flags;
}

inline void WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(PWDF_REQUEST_SEND_OPTIONS options,
                                                 LONGLONG timeout) {
    options->Flags |= WDF_REQUEST_SEND_OPTION_TIMEOUT;
    options->Timeout = timeout;
}

#define WDF_REQUEST_REUSE_NO_FLAGS 0x00000000u

typedef struct _WDF_REQUEST_REUSE_PARAMS {
    ULONG Size;
    ULONG Flags;
    NTSTATUS Status;
    PIRP NewIrp;
} WDF_REQUEST_REUSE_PARAMS, *PWDF_REQUEST_REUSE_PARAMS;

inline void WDF_REQUEST_REUSE_PARAMS_INIT(PWDF_REQUEST_REUSE_PARAMS params, ULONG flags,
                                          NTSTATUS status) {
    RtlZeroMemory(params, sizeof(WDF_REQUEST_REUSE_PARAMS));
    params->Size = sizeof(WDF_REQUEST_REUSE_PARAMS);
    params->Flags = flags;
    params->Status = status;
}

// Target may be null: the request is then sent to whatever target it is formatted for.
KPLAT_API NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES RequestAttributes, WDFIOTARGET IoTarget,
                                    WDFREQUEST* Request);
KPLAT_API VOID WdfRequestSetCompletionRoutine(WDFREQUEST Request,
                                              PFN_WDF_REQUEST_COMPLETION_ROUTINE CompletionRoutine,
                                              WDFCONTEXT CompletionContext);
// FALSE when the request could not be sent (its status tells why). With
// WDF_REQUEST_SEND_OPTION_SYNCHRONOUS the call returns once the request is completed or
// its time-out expired (the request is then cancelled; the status of a request that
// timed out is STATUS_IO_TIMEOUT).
KPLAT_API BOOLEAN WdfRequestSend(WDFREQUEST Request, WDFIOTARGET Target,
                                 PWDF_REQUEST_SEND_OPTIONS Options);
KPLAT_API BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST Request);
KPLAT_API NTSTATUS WdfRequestReuse(WDFREQUEST Request, PWDF_REQUEST_REUSE_PARAMS ReuseParams);
KPLAT_API VOID WdfRequestGetCompletionParams(WDFREQUEST Request,
                                             PWDF_REQUEST_COMPLETION_PARAMS Params);
