// Isochronous packet sizing and timing of the models: pure arithmetic over a model's
// record. Any IRQL; constant time, no allocation.
#pragma once

#include "ModelRecord.h"

// Isochronous packets per 1-ms frame: 1 at full speed; at high speed one per interval of
// the capture endpoint (bInterval 1 to 4: 8, 4, 2 or 1), 8 for any other interval; 1 for
// the models that always send one packet per frame.
ULONG PacketsPerFrame(const ModelRecord& record, bool highSpeed, UCHAR inInterval);

// Transfer pairs kept in flight by a stream started now: the model's fixed count, else 3 at
// high speed, 6 at full speed with one packet per quantum, else 4.
ULONG IdleTransfersInFlight(const ModelRecord& record, bool highSpeed, LONG packetsPerQuantum);

// One nominal packet at 48000 Hz: the OUT length when no IN length is left.
ULONG DefaultOutPacketLength(const ModelRecord& record, bool highSpeed);

ULONG PacketLengthRingBytes(const ModelRecord& record, bool highSpeed);

// Whether a capture packet of length bytes is one the device is expected to send.
bool IsAcceptedInLength(const ModelRecord& record, ULONG length);

// The OUT packet that mirrors a recorded IN length: at most outMaxPacket bytes (0: no
// limit) and whole frames of frameBytes. A length of less than one frame, or none, gives
// defaultLength, bounded the same way.
ULONG OutPacketLength(ULONG recordedInLength, ULONG outMaxPacket, ULONG frameBytes,
                      ULONG defaultLength);
