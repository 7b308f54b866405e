// Buffer access for the message handlers, with the statuses of the reply rules.
#pragma once

#include "kplat/Kmdf.h"

// The message of a KX_IOCTL_MESSAGE request: at least the 12-byte header, else
// STATUS_BUFFER_TOO_SMALL.
NTSTATUS RetrieveMessage(WDFREQUEST request, size_t inputLength, const UCHAR** message,
                         size_t* length);
// An input payload of at least minimum bytes, else STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS RetrievePayload(WDFREQUEST request, size_t inputLength, size_t minimum,
                         const UCHAR** message, size_t* length);
// Room for a whole reply of replySize bytes, else STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS RetrieveReply(WDFREQUEST request, size_t outputLength, size_t replySize, UCHAR** reply);
