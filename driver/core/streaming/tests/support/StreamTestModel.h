// A model class for the engine's tests: configures a device of any group from a small
// description given by the test, streams with the root's engine, records every captured
// sample and every quantum's start frame, and packs the counter pattern (its own frame
// count) into every OUT packet.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "device/AudioDeviceBase.h"

struct StreamTestLayout {
    UCHAR outInterface = 3;   // interface number of the streaming OUT interface
    UCHAR inInterface = 4;    // ... and of the streaming IN interface
    bool onePacketPerFrame = false; // the endpoints' bInterval gives one packet per 1-ms frame
    ULONG channels = 2;
    ULONG subslotBytes = 4;
    ULONG bitDepth = 24;
};

class StreamTestModel : public AudioDeviceBase {
  public:
    explicit StreamTestModel(WDFDEVICE device);
    ~StreamTestModel() override;

    // The layout the next constructed model uses.
    static StreamTestLayout& NextLayout();

    NTSTATUS StartDevice() override;
    NTSTATUS RegisterSupportedMessages() override;
    NTSTATUS OnUsbControlPacket(KX_MESSAGE_OPERATION_ARGS) override;
    ULONG PacketsForFrames(ULONG frames) override;
    ULONG GetTransfersInFlight() override;
    ULONG NextOutPacketLength() override;
    NTSTATUS ProcessTransfer(TransferPair* pair, bool error) override;

    // The worker's steps, PASSIVE_LEVEL: streaming settings then StartStream; StopStream
    // then the idle settings.
    NTSTATUS BeginStreaming();
    NTSTATUS EndStreaming();
    void SetPacketsPerQuantum(LONG ppq);
    // Pairs in flight for the next stream (0: the root's rule).
    void SetPairs(ULONG pairs) { forcedPairs_ = pairs; }
    using AudioDeviceBase::WalkInterfaceEndpoints;

    struct Record {
        std::vector<std::vector<int32_t>> captured; // per channel
        std::vector<ULONG> startFrames;            // of each processed quantum, in order
        std::vector<ULONG> inFlight;               // transfers in flight at each processing
        ULONG quanta = 0;
        ULONG errorQuanta = 0;
        ULONG misalignedPackets = 0;
        ULONG badPackets = 0;
        uint64_t renderFrames = 0; // frames packed so far (the render counter)
    };
    // Misuse, for the verifier's USB rules (PASSIVE_LEVEL, a stream running).
    // A second request carrying the URB of pair 0's IN transfer while it is in flight.
    void SendInFlightUrbAgain();
    // Pair 7's OUT transfer (idle) on a pipe handle of our choice.
    void SendOutTransferOn(WDFUSBPIPE pipe);
    // Pair 7's IN transfer with a buffer length shorter than its packets.
    void SendInTransferWithShortBuffer();
    // Pair 7's IN transfer (idle) for an explicit start frame.
    void SendInTransferAt(ULONG startFrame);
    WDFUSBPIPE IsochOutPipe() const { return pipes[kPipeIsochOut].pipe; }

    // Bulk pipes of the interface (after the configuration was selected): a continuous reader
    // on its IN pipe, whose bytes are kept, and synchronous writes on its OUT pipe.
    NTSTATUS StartBulkReader(UCHAR interfaceNumber);
    WDFUSBPIPE BulkInPipe() const { return pipes[kPipeBulkIn].pipe; }
    NTSTATUS WriteBulk(const void* bytes, ULONG length, ULONG* written);
    std::vector<uint8_t> BulkBytes();

    Record Snapshot();
    void ClearRecord();
    const StreamTestLayout& Layout() const { return layout_; }

  private:
    NTSTATUS SelectStreaming(UCHAR setting);
    void SendIdleInTransfer(ULONG startFrame, bool shortBuffer);
    ULONG FrameBytes() const { return layout_.channels * layout_.subslotBytes; }
    ULONG DefaultPacketLength() const;

    StreamTestLayout layout_;
    ULONG forcedPairs_ = 0;
    std::mutex mutex_;
    Record record_;
    std::deque<ULONG> outLengths_; // lengths for the next OUT packets, FIFO
    std::vector<uint8_t> bulkBytes_;
    static VOID BulkReadComplete(WDFUSBPIPE pipe, WDFMEMORY buffer, size_t bytes,
                                 WDFCONTEXT context);
};

UsbDeviceRoot* ConstructStreamTestModel(WDFDEVICE device, USHORT productId);

// What the test binaries' model factory constructs (ConstructStreamTestModel unless changed).
using StreamModelConstructor = UsbDeviceRoot* (*)(WDFDEVICE device, USHORT productId);
StreamModelConstructor& StreamModelConstruction();
