// The ASIO driver interface as hosts call it: the three IUnknown slots, then
// the 21 IASIO slots in their public order. Declared here so that the
// portable core builds natively too; the slot layout is the COM one.
#pragma once

#include <cstdint>

#include <asio/AsioTypes.h>

#if defined(_WIN32)
#define KX_COM_CALL __stdcall
#else
#define KX_COM_CALL
#endif

// Same layout as the platform's GUID.
struct AsioGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(AsioGuid) == 16);

constexpr bool operator==(const AsioGuid& a, const AsioGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) {
            return false;
        }
    }
    return true;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr AsioGuid kIidIUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using AsioHresult = int32_t;
inline constexpr AsioHresult kAsioS_OK = 0;
inline constexpr AsioHresult kAsioE_NOINTERFACE = static_cast<AsioHresult>(0x80004002u);
inline constexpr AsioHresult kAsioE_POINTER = static_cast<AsioHresult>(0x80004003u);

class IAsioUnknown {
  public:
    virtual AsioHresult KX_COM_CALL QueryInterface(const AsioGuid& iid, void** out) = 0;
    virtual uint32_t KX_COM_CALL AddRef() = 0;
    virtual uint32_t KX_COM_CALL Release() = 0;

  protected:
    ~IAsioUnknown() = default;
};

class IASIO : public IAsioUnknown {
  public:
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                    int32_t bufferSize, ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

  protected:
    ~IASIO() = default;
};

inline constexpr int kIasioSlotCount = 24;
