// A test flavour of Conduix64.dll: the twelve exports over the fake device
// side of the ASIO driver's tests, with a device thread that moves one
// millisecond of audio per quantum at the device's rate while the ASIO client
// runs. KX_STUB_OUTPUT names a file that receives, at the last cleanup, what
// the device read from its first output (raw samples).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <kx/KxConduixApi.h>

#include "FakeAsioDevice.h"

namespace {

// Created by the first call to Api() and kept from then on, so the output stream is still there
// when the last cleanup writes it.
FakeAsioDevice* g_device = nullptr;
const ConduixApi* g_api = nullptr;
std::thread g_pacer;
std::atomic<bool> g_pacing{false};
// Calls to ConduixInit not yet matched by ConduixCleanup. The pacer thread runs while this is
// above zero.
int g_users = 0;

// Works out the frames due from the time since the start, not from the number of sleeps, so a late
// wake-up is caught up and errors do not add up. At 48000 Hz a quantum is 48 frames: after 10.5 ms
// 504 are due, ten steps move 480, and the other 24 wait for the next round.
void Pace() {
    LARGE_INTEGER frequency{}, start{}, now{};
    QueryPerformanceFrequency(&frequency);
    uint64_t moved = 0;
    bool running = false;
    while (g_pacing.load()) {
        QueryPerformanceCounter(&now);
        if (!g_device->Started()) {
            // Makes the next start take a fresh time origin; otherwise the stopped time would
            // count as frames due.
            running = false;
        } else {
            if (!running) {
                start = now;
                moved = 0;
                running = true;
            }
            // Multiplies before dividing: the other order would drop the fractions of a second.
            const uint64_t due = static_cast<uint64_t>(now.QuadPart - start.QuadPart) *
                                 g_device->sampleRate / static_cast<uint64_t>(frequency.QuadPart);
            const uint32_t quantum = g_device->sampleRate / 1000;
            // A refused step ends the round without counting its frames, so they are still due
            // after the sleep.
            while (moved + quantum <= due && g_device->Step(quantum)) {
                moved += quantum;
            }
        }
        Sleep(1); // the device's pace, not a synchronisation
    }
}

// Every export goes through here, so whichever is called first creates the device.
const ConduixApi& Api() {
    if (g_api == nullptr) {
        g_device = new FakeAsioDevice;
        g_api = g_device->Load();
    }
    return *g_api;
}

// Called after the pacer has been joined, so nothing steps the device while its stream is copied.
// Without the variable no file is written; an existing file is replaced.
void WriteOutput() {
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("KX_STUB_OUTPUT", path, MAX_PATH) == 0) {
        return;
    }
    std::vector<uint8_t> bytes = g_device->OutputStream(0);
    if (FILE* file = std::fopen(path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

} // namespace

extern "C" {

ConduixStatus KX_CONDUIX_CALL ConduixInit() {
    ConduixStatus status = Api().Init();
    // Only the first user starts the thread: two calls to ConduixInit share one pacer, which lasts
    // until the second cleanup.
    if (g_users++ == 0) {
        g_pacing.store(true);
        g_pacer = std::thread(&Pace);
    }
    return status;
}

ConduixStatus KX_CONDUIX_CALL ConduixCleanup() {
    ConduixStatus status = Api().Cleanup();
    // A cleanup without a matching init leaves the count at zero and does not join a thread that
    // is not running. The flag must be cleared before the join, or Pace would not end; the join
    // must be done before a later init assigns a new thread.
    if (g_users > 0 && --g_users == 0) {
        g_pacing.store(false);
        g_pacer.join();
        WriteOutput();
    }
    return status;
}

// This export and those below hand arguments and status through unchanged. None of them starts the
// pacer, so audio moves only after ConduixInit.
ConduixStatus KX_CONDUIX_CALL ConduixGetVersion(uint32_t* version) {
    return Api().GetVersion(version);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDescriptorCount(uint32_t* count, uint32_t* recordSize) {
    return Api().GetDescriptorCount(count, recordSize);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDescriptors(void* buffer, uint32_t bufferBytes) {
    return Api().GetDescriptors(buffer, bufferBytes);
}

ConduixStatus KX_CONDUIX_CALL ConduixOpenPipe(uint32_t descriptorId, void** pipe) {
    return Api().OpenPipe(descriptorId, pipe);
}

ConduixStatus KX_CONDUIX_CALL ConduixClosePipe(void* pipe) {
    return Api().ClosePipe(pipe);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetApplicationId(void* pipe, uint32_t* appId) {
    return Api().GetApplicationId(pipe, appId);
}

ConduixStatus KX_CONDUIX_CALL ConduixMessage(void* pipe, const void* request, void* reply,
                                             uint32_t replySize, uint32_t* bytesReturned) {
    return Api().Message(pipe, request, reply, replySize, bytesReturned);
}

ConduixStatus KX_CONDUIX_CALL ConduixRegisterCallback(void* pipe, ConduixCallback function,
                                                      void* context, uint32_t id, uint32_t key) {
    return Api().RegisterCallback(pipe, function, context, id, key);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDevCapsSize(void* pipe, uint32_t* size) {
    return Api().GetDevCapsSize(pipe, size);
}

ConduixStatus KX_CONDUIX_CALL ConduixGetDevCaps(void* pipe, void* buffer, uint32_t size) {
    return Api().GetDevCaps(pipe, buffer, size);
}

} // extern "C"
