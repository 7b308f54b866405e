// A device-access library for the panel's tests: its export table answers
// from this object (one at a time per process), lists the devices it is given
// at the record size it is told, and serves the driver's packets-per-quantum
// and format messages on their pipes. Every export call and message is kept.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CplLibraryLoader.h"

class FakeConduix : public CplLibraryLoader {
  public:
    enum class Reply { Normal, WrongId, WrongSize };
    struct Sent {
        uint32_t device; // descriptor id of the pipe
        uint32_t id;
        uint32_t size;
        uint32_t word3; // the u32 at +12
    };

    FakeConduix();
    ~FakeConduix() override;

    int32_t Load(const ConduixApi** api) override;
    void Unload() override;

    static ConduixDeviceInfo Device(uint32_t id, uint32_t productId, const char16_t* name);

    // Library behaviour.
    int32_t loadStatus = 0;
    int32_t initStatus = 0;
    int32_t versionStatus = 0;
    uint32_t version = 0x02000063;
    int32_t countStatus = 0;
    int32_t descriptorsStatus = 0;
    uint32_t recordSize = 1044;
    std::vector<ConduixDeviceInfo> devices;
    std::set<uint32_t> openFails; // descriptor ids whose pipe does not open

    // Device behaviour, per descriptor id (default 2 packets per quantum).
    std::map<uint32_t, uint32_t> ppq;
    std::map<uint32_t, int32_t> failWith; // message id -> status
    std::map<uint32_t, Reply> replies;    // message id -> reply kind

    // What happened.
    std::vector<std::string> calls;
    std::vector<Sent> sent;
    int loads = 0;
    int unloads = 0;
    int openPipes = 0;
    std::vector<uint32_t> SentPpq() const; // IM_AUDIO_SET_PPQ values in order
    size_t CountCalls(const std::string& name) const;

    // Used by the export table.
    static FakeConduix* Current();
    int32_t Descriptors(void* buffer, uint32_t bytes);
    int32_t OpenPipe(uint32_t id, void** pipe);
    int32_t ClosePipe(void* pipe);
    int32_t Message(void* pipe, const void* request, void* reply, uint32_t replySize);
};
