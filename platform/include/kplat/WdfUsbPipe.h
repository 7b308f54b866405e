// Framework USB configuration, interfaces and pipes: configuration selection, alternate
// settings, pipe information, pipe I/O (URBs, reads, writes, the continuous reader), pipe
// reset and abort, control transfers and the bus frame number.
#pragma once

#include "kplat/Urb.h"
#include "kplat/WdfUsb.h"

// Takes a USB device from configuration to data transfer. The driver selects a configuration,
// walks the interfaces by index, fetches the configured pipes of each, and then moves data through
// requests, synchronous calls or a continuous reader. Parameter structures are cleared and sized
// by their initialisers, and Type fields tell which member of a union applies. Pipe handles last
// only until the next selection that replaces them, so they must be fetched again after it.
typedef enum _WDF_USB_PIPE_TYPE {
    WdfUsbPipeTypeInvalid = 0,
    WdfUsbPipeTypeControl,
    WdfUsbPipeTypeIsochronous,
    WdfUsbPipeTypeBulk,
    WdfUsbPipeTypeInterrupt
} WDF_USB_PIPE_TYPE;

typedef struct _WDF_USB_PIPE_INFORMATION {
    ULONG Size;
    ULONG MaximumPacketSize;
    // Bit 7 is the direction and the low four bits are the endpoint number: 0x81 is endpoint 1 IN,
    // 0x01 is endpoint 1 OUT.
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR SettingIndex;
    WDF_USB_PIPE_TYPE PipeType;
    ULONG MaximumTransferSize;
} WDF_USB_PIPE_INFORMATION, *PWDF_USB_PIPE_INFORMATION;

// Prepare the structure with this before passing it to WdfUsbTargetPipeGetInformation or
// WdfUsbInterfaceGetConfiguredPipe.
inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION info) {
    RtlZeroMemory(info, sizeof(WDF_USB_PIPE_INFORMATION));
    info->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}

// Asks for one alternate setting on one interface; an array of these goes into the InterfacesPairs
// form of configuration selection.
typedef struct _WDF_USB_INTERFACE_SETTING_PAIR {
    WDFUSBINTERFACE UsbInterface;
    UCHAR SettingIndex;
} WDF_USB_INTERFACE_SETTING_PAIR, *PWDF_USB_INTERFACE_SETTING_PAIR;

typedef enum _WdfUsbTargetDeviceSelectConfigType {
    WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
    WdfUsbTargetDeviceSelectConfigTypeDeconfig = 1,
    WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 2,
    WdfUsbTargetDeviceSelectConfigTypeMultiInterface = 3,
    WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs = 4,
    WdfUsbTargetDeviceSelectConfigTypeInterfacesDescriptor = 5,
    WdfUsbTargetDeviceSelectConfigTypeUrb = 6
} WdfUsbTargetDeviceSelectConfigType,
    WDF_USB_TARGET_DEVICE_SELECT_CONFIG_TYPE;

// Carries input and output together: Type and the pairs go in, while the configured counts and the
// single interface's handle are filled in by WdfUsbTargetDeviceSelectConfig. Read the results only
// after it succeeds.
typedef struct _WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectConfigType Type;
    // The members share storage, so read only the one that matches Type; SingleInterface has no
    // meaning after a multiple-interface selection.
    union {
        struct {
            UCHAR NumberConfiguredPipes;
            WDFUSBINTERFACE ConfiguredUsbInterface;
        } SingleInterface;
        struct {
            UCHAR NumberInterfaces;
            PWDF_USB_INTERFACE_SETTING_PAIR Pairs;
            UCHAR NumberOfConfiguredInterfaces;
        } MultiInterface;
    } Types;
} WDF_USB_DEVICE_SELECT_CONFIG_PARAMS, *PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS;

// Needs no input beyond the type. Types stays zeroed until the selection writes the pipe count and
// interface handle to SingleInterface.
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    RtlZeroMemory(params, sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS));
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    params->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}

// Without pairs every interface gets its setting 0 (MultiInterface); with them, InterfacesPairs.
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params, UCHAR numberInterfaces,
    PWDF_USB_INTERFACE_SETTING_PAIR pairs) {
    RtlZeroMemory(params, sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS));
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    // Both conditions must hold. Pairs with a count of 0, or a count of 2 with null pairs, fall to
    // the else branch.
    if (pairs != NULL && numberInterfaces != 0) {
        params->Type = WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs;
        params->Types.MultiInterface.NumberInterfaces = numberInterfaces;
        // Only the pointer is stored, so the array must stay valid until the selection call has
        // returned.
        params->Types.MultiInterface.Pairs = pairs;
    } else {
        // The caller's count is not stored here: with 2 and null pairs, NumberInterfaces remains
        // 0.
        params->Type = WdfUsbTargetDeviceSelectConfigTypeMultiInterface;
    }
}

// Deconfiguring takes no further parameters, so Types stays zeroed. Pipe handles from the previous
// configuration are invalid afterwards.
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_DECONFIG(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    RtlZeroMemory(params, sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS));
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    params->Type = WdfUsbTargetDeviceSelectConfigTypeDeconfig;
}

// The values begin at 0x10, so a zeroed structure holds no valid type and none of them coincides
// with a configuration type (0 to 6).
typedef enum _WdfUsbTargetDeviceSelectSettingType {
    WdfUsbInterfaceSelectSettingTypeDescriptor = 0x10,
    WdfUsbInterfaceSelectSettingTypeSetting = 0x11,
    WdfUsbInterfaceSelectSettingTypeUrb = 0x12
} WdfUsbTargetDeviceSelectSettingType;

typedef struct _WDF_USB_INTERFACE_SELECT_SETTING_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectSettingType Type;
    union {
        struct {
            UCHAR SettingIndex;
        } Interface;
    } Types;
} WDF_USB_INTERFACE_SELECT_SETTING_PARAMS, *PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS;

// The index is stored as given, with no range check here; compare it first with
// WdfUsbInterfaceGetNumSettings, whose count is one more than the highest index.
inline void WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(
    PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS params, UCHAR settingIndex) {
    RtlZeroMemory(params, sizeof(WDF_USB_INTERFACE_SELECT_SETTING_PARAMS));
    params->Size = sizeof(WDF_USB_INTERFACE_SELECT_SETTING_PARAMS);
    params->Type = WdfUsbInterfaceSelectSettingTypeSetting;
    params->Types.Interface.SettingIndex = settingIndex;
}

// Selecting a configuration (or a setting) replaces every pipe of what it replaces: the old
// pipe handles must not be used again. PASSIVE_LEVEL.
KPLAT_API NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice,
                                                  PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                                  PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params);
// The upper bound for WdfUsbTargetDeviceGetInterface: a count of 3 means indexes 0 to 2.
KPLAT_API UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE UsbDevice);
// By index into the configuration's interfaces (not by interface number); null past the end.
KPLAT_API WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE UsbDevice,
                                                         UCHAR InterfaceIndex);
// The number comes from the interface descriptor and may differ from the index used to fetch the
// interface, for instance when the device's numbering has gaps.
KPLAT_API UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE UsbInterface);
KPLAT_API UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE UsbInterface);
// Counts the endpoints of the setting asked about, whether or not it is selected. For the pipes
// usable now, take WdfUsbInterfaceGetNumConfiguredPipes instead.
KPLAT_API UCHAR WdfUsbInterfaceGetNumEndpoints(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex);
KPLAT_API VOID WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex,
                                            PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor);
KPLAT_API UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE UsbInterface);
KPLAT_API NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE UsbInterface,
                                                PWDF_OBJECT_ATTRIBUTES PipesAttributes,
                                                PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS Params);
// Changes with the selected setting, so ask again after WdfUsbInterfaceSelectSetting. Valid pipe
// indexes run from 0 to one below this count.
KPLAT_API BYTE WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface);
// Null past the last configured pipe. PipeInfo (optional) is filled in.
KPLAT_API WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface,
                                                      UCHAR PipeIndex,
                                                      PWDF_USB_PIPE_INFORMATION PipeInfo);

KPLAT_API VOID WdfUsbTargetPipeGetInformation(WDFUSBPIPE Pipe,
                                              PWDF_USB_PIPE_INFORMATION PipeInformation);
KPLAT_API BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE Pipe);
KPLAT_API BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE Pipe);
KPLAT_API WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE Pipe);
// By default the framework refuses reads whose length is not a multiple of the maximum packet
// size: with 512-byte packets, 1024 passes and 1000 does not. Call this before formatting such a
// read.
KPLAT_API VOID WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE Pipe);
// The target through which the pipe's formatted requests are sent, and which starts and stops its
// continuous reader.
KPLAT_API WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe);
// The handle that the driver puts into a URB it builds itself, as for
// WdfUsbTargetPipeFormatRequestForUrb. It becomes stale together with the pipe.
KPLAT_API USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE UsbPipe);

// The URB in UrbMemory (at the offset) travels with the request; the URB memory and the
// buffers it points to must stay until the request completes.
KPLAT_API NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                       WDFMEMORY UrbMemory,
                                                       PWDFMEMORY_OFFSET UrbMemoryOffset);
// Formatting only prepares the request; nothing moves until WdfRequestSend passes it to the pipe's
// target. A null offset uses the whole memory object. To use the request again after completion,
// call WdfRequestReuse and format it anew.
KPLAT_API NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                        WDFMEMORY ReadMemory,
                                                        PWDFMEMORY_OFFSET ReadOffset);
KPLAT_API NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                         WDFMEMORY WriteMemory,
                                                         PWDFMEMORY_OFFSET WriteOffset);
// Blocks until the transfer ends, so it needs PASSIVE_LEVEL. Without a time-out in the options, a
// device that never accepts the data keeps the thread waiting.
KPLAT_API NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                      PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                                      PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                                      PULONG BytesWritten);
// A short packet ends the read early and still counts as success, so use BytesRead, not the
// buffer's size, as the amount of valid data.
KPLAT_API NTSTATUS WdfUsbTargetPipeReadSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                     PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                                     PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                                     PULONG BytesRead);
// Clears a halted endpoint. PASSIVE_LEVEL; the pipe's sent requests should be cancelled first.
KPLAT_API NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                      PWDF_REQUEST_SEND_OPTIONS RequestOptions);
// Completes every transfer the pipe has in flight with STATUS_CANCELLED. PASSIVE_LEVEL.
KPLAT_API NTSTATUS WdfUsbTargetPipeAbortSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                                      PWDF_REQUEST_SEND_OPTIONS RequestOptions);

// The framework owns Buffer and takes it back when the routine returns; to keep it longer, take a
// reference with WdfObjectReference and drop it later. The routine can run at DISPATCH_LEVEL, so
// it must not block.
typedef VOID EVT_WDF_USB_READER_COMPLETION_ROUTINE(WDFUSBPIPE Pipe, WDFMEMORY Buffer,
                                                   size_t NumBytesTransferred, WDFCONTEXT Context);
typedef EVT_WDF_USB_READER_COMPLETION_ROUTINE* PFN_WDF_USB_READER_COMPLETION_ROUTINE;
// Called after a read has failed. Returning TRUE lets the framework reset the pipe and start
// reading again; FALSE leaves the reader stopped.
typedef BOOLEAN EVT_WDF_USB_READERS_FAILED(WDFUSBPIPE Pipe, NTSTATUS Status,
                                           USBD_STATUS UsbdStatus);
typedef EVT_WDF_USB_READERS_FAILED* PFN_WDF_USB_READERS_FAILED;

typedef struct _WDF_USB_CONTINUOUS_READER_CONFIG {
    ULONG Size;
    // The transfer length should be a multiple of the pipe's maximum packet size. Each buffer also
    // has room for the header and trailer: 16 + 512 + 8 takes 536 bytes, with the device's data
    // starting at offset 16.
    size_t TransferLength;
    size_t HeaderLength;
    size_t TrailerLength;
    UCHAR NumPendingReads; // 0: the framework's default
    PWDF_OBJECT_ATTRIBUTES BufferAttributes;
    PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete;
    WDFCONTEXT EvtUsbTargetPipeReadCompleteContext;
    PFN_WDF_USB_READERS_FAILED EvtUsbTargetPipeReadersFailed;
} WDF_USB_CONTINUOUS_READER_CONFIG, *PWDF_USB_CONTINUOUS_READER_CONFIG;

// Header, trailer, buffer attributes and the failure callback stay zero or null; set them after
// this call and before WdfUsbTargetPipeConfigContinuousReader, since the clearing would erase
// earlier values.
inline void WDF_USB_CONTINUOUS_READER_CONFIG_INIT(PWDF_USB_CONTINUOUS_READER_CONFIG config,
                                                  PFN_WDF_USB_READER_COMPLETION_ROUTINE routine,
                                                  WDFCONTEXT context, size_t transferLength) {
    RtlZeroMemory(config, sizeof(WDF_USB_CONTINUOUS_READER_CONFIG));
    config->Size = sizeof(WDF_USB_CONTINUOUS_READER_CONFIG);
    config->EvtUsbTargetPipeReadComplete = routine;
    config->EvtUsbTargetPipeReadCompleteContext = context;
    config->TransferLength = transferLength;
}

// The reader runs while the pipe's I/O target is started (WdfIoTargetStart/Stop).
KPLAT_API NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE Pipe,
                                                          PWDF_USB_CONTINUOUS_READER_CONFIG Config);

// Two views of the same eight bytes. USB sends the 16-bit fields low byte first, which matches
// memory order on little-endian machines: a wValue of 0x0100 shows as Bytes[2] = 0x00 and Bytes[3]
// = 0x01.
typedef union _WDF_USB_CONTROL_SETUP_PACKET {
    struct {
        UCHAR bm;
        UCHAR bRequest;
        USHORT wValue;
        USHORT wIndex;
        USHORT wLength;
    } Packet;
    struct {
        UCHAR Bytes[8];
    } Generic;
} WDF_USB_CONTROL_SETUP_PACKET, *PWDF_USB_CONTROL_SETUP_PACKET;
// USB fixes the setup packet at eight bytes (1 + 1 + 2 + 2 + 2); padding or an added field would
// shift what the device receives, so the build stops instead.
static_assert(sizeof(WDF_USB_CONTROL_SETUP_PACKET) == 8, "setup packet is 8 bytes");

// A control transfer on the default pipe; PASSIVE_LEVEL. A time-out in the options cancels
// the transfer and answers STATUS_IO_TIMEOUT.
KPLAT_API NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(
    WDFUSBDEVICE UsbDevice, WDFREQUEST Request, PWDF_REQUEST_SEND_OPTIONS RequestOptions,
    PWDF_USB_CONTROL_SETUP_PACKET SetupPacket, PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
    PULONG BytesTransferred);
// The bus's current 1-ms frame number. Any IRQL up to DISPATCH_LEVEL.
KPLAT_API NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE UsbDevice,
                                                                PULONG CurrentFrameNumber);

typedef enum _WDF_USB_REQUEST_TYPE {
    WdfUsbRequestTypeInvalid = 0,
    WdfUsbRequestTypeNoFormat,
    WdfUsbRequestTypeDeviceString,
    WdfUsbRequestTypeDeviceControlTransfer,
    WdfUsbRequestTypeDeviceUrb,
    WdfUsbRequestTypePipeWrite,
    WdfUsbRequestTypePipeRead,
    WdfUsbRequestTypePipeAbort,
    WdfUsbRequestTypePipeReset,
    WdfUsbRequestTypePipeUrb
} WDF_USB_REQUEST_TYPE;

// Reached through Parameters.Usb.Completion of WDF_REQUEST_COMPLETION_PARAMS. UsbdStatus adds the
// USB stack's own code to the general IoStatus there. Check Type before reading Parameters,
// because its members overlap.
typedef struct _WDF_USB_REQUEST_COMPLETION_PARAMS {
    USBD_STATUS UsbdStatus;
    WDF_USB_REQUEST_TYPE Type;
    union {
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeWrite;
        struct {
            WDFMEMORY Buffer;
            size_t Length;
            size_t Offset;
        } PipeRead;
        // Unlike the read and write members, this one has no length or offset, and its buffer is
        // an untyped pointer that the compiler does not check as a WDFMEMORY.
        struct {
            PVOID Buffer;
        } PipeUrb;
    } Parameters;
} WDF_USB_REQUEST_COMPLETION_PARAMS, *PWDF_USB_REQUEST_COMPLETION_PARAMS;
