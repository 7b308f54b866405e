// The model's terms of the ASIO latency report, in single precision as the report forms
// them. Pure arithmetic; any IRQL.
#pragma once

#include "ModelRecord.h"

struct AsioLatencyInputs {
    float clientRate;       // the ASIO client's rate, Hz
    LONG packetsPerQuantum; // configured while idle, else active
    ULONG bufferFrames;     // the ASIO buffer for those packets per quantum
    ULONG transfers;        // transfer pairs in flight
    LONG silenceHead;       // frames of silence ahead of the output
};

struct AsioLatencies {
    ULONG input;  // frames
    ULONG output; // frames
};

// The model's rate term for a client rate: below 48000, below 88200, else.
ULONG LatencyRateTerm(const ModelRecord& record, float clientRate);

// n device frames at the client rate: n x clientRate / deviceRate.
float ScaleToClientRate(float frames, float clientRate, float deviceRate);

// input = S(149) - S(k) + bufferFrames; output = S(149) - S(k) + silenceHead +
// clientRate / 1000 x transfers x packetsPerQuantum; the model's extra frames added to
// both; each truncated toward zero (at 0 for a negative sum).
AsioLatencies ComputeAsioLatencies(const ModelRecord& record, const AsioLatencyInputs& inputs);
