// A transfer pair of the benchmark's own, shaped like a live pair of the device: its own
// IN and OUT buffers and URBs, the IN URB holding one quantum of packets as the virtual
// device delivers them (their lengths from the device clock, the counter pattern inside).
#pragma once

#include <cstdint>
#include <vector>

#include "simmachine/usb/VirtualAudioDevice.h"
#include "streaming/IsochStream.h"

class QuantumPair {
  public:
    // live: a pair of the running stream (its device and sizes); packets per quantum on
    // the bus: ppq x the packets of one 1-ms frame.
    QuantumPair(const TransferPair& live, const simm::VirtualAudioDevice& device, ULONG busPackets);

    TransferPair* Pair() { return &_pair; }
    ULONG InBytes() const { return _inBytes; }
    ULONG OutBytes() const { return _outBytes; }

  private:
    TransferPair _pair;
    std::vector<uint8_t> _inBuffer, _outBuffer;
    std::vector<uint64_t> _inUrb, _outUrb; // 8-byte aligned
    ULONG _inBytes = 0, _outBytes = 0;
};
