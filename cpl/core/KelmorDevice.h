// One listed device with its pipe, and the driver requests the panel sends.
// With no open pipe every request answers -3 and sends nothing. On the UI
// thread only.
#pragma once

#include <cstdint>

#include <kx/KxConduixApi.h>

// The panel's format record.
struct AudioFormat {
    float sampleRate; // Hz
    uint32_t reserved;
    uint32_t bitDepth;
};

inline constexpr uint32_t kDeviceIdTextChars = 64;

class KelmorDevice {
  public:
    // Copies the record and opens its pipe; a failed open leaves the pipe
    // closed and is not reported. api may be null (no pipe).
    KelmorDevice(const ConduixApi* api, const ConduixDeviceInfo& info);
    KelmorDevice(const KelmorDevice&) = delete;
    KelmorDevice& operator=(const KelmorDevice&) = delete;
    virtual ~KelmorDevice();

    uint32_t ProductId() const { return _info.productId; }
    const char16_t* ProductName() const { return _info.productName; }
    // The decimal descriptor id.
    const char16_t* DeviceIdText() const { return _deviceIdText; }
    const ConduixDeviceInfo& Info() const { return _info; }
    bool IsOpen() const { return _pipe != nullptr; }

    // Each answers the library's status, or -1 for a reply that is not the
    // expected one (outputs then untouched).
    int32_t GetAudioFormat(AudioFormat* out);
    int32_t GetDefaultAudioFormat(AudioFormat* out);
    int32_t SetDefaultAudioFormat(const AudioFormat* format);
    int32_t GetPPU(uint32_t* packetsPerQuantum);
    int32_t SetPPU(uint32_t packetsPerQuantum);
    int32_t GetAsioPreferedFormat(int32_t* bits, int32_t* bufferSize);
    int32_t SetAsioPreferedFormat(int32_t bits, int32_t bufferSize);
    // Not served by the device driver: always -3.
    int32_t GetStreamState(uint32_t* state);
    int32_t GetForceFormat(AudioFormat* out);
    int32_t GetSRCState(uint32_t* state);
    int32_t SetForceFormat(const AudioFormat* format);

  private:
    // One request in words, also its reply buffer.
    int32_t Send(uint32_t* words, uint32_t bytes);
    int32_t ReadFormat(uint32_t id, AudioFormat* out);

    const ConduixApi* _api;
    void* _pipe = nullptr;
    ConduixDeviceInfo _info;
    char16_t _deviceIdText[kDeviceIdTextChars] = {};
};
