// The ASIO driver object: IASIO on the device driver's ASIO client, through
// the device-access library's messages and the shared ASIO area.
//
// Threads: IASIO calls come from the host's threads; OnTimer runs on the
// timer's thread and calls the host's buffer switch from there. The timer
// exists only between a successful start and stop; createBuffers and
// disposeBuffers change the exchange state only while it is killed, so the
// tick reads that state without a lock. OnDeviceCallback runs on the
// device-access library's callback thread; it reads the host's callbacks
// once, and disposeBuffers and the destructor wait until it has left.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <asio/IAsio.h>

#include "AsioLayout.h"
#include "AsioPorts.h"
#include "DriverInfoBlock.h"

inline constexpr int kAsioMaxChannels = 20;

// Driver objects alive in this process (the COM server's object count).
int32_t AsioServerObjectCount();

class AsioOnConduixDrv final : public IASIO {
  public:
    // With a reference count of 1; null when there is no memory.
    static AsioOnConduixDrv* Create(const AsioDriverPorts& ports,
                                    const DriverInfoBlock* info = &kDriverInfo);

    AsioHresult KX_COM_CALL QueryInterface(const AsioGuid& iid, void** out) override;
    uint32_t KX_COM_CALL AddRef() override;
    uint32_t KX_COM_CALL Release() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // The timer period for the current buffers and packets per quantum,
    // within the timer's limits; 1 without buffers.
    uint32_t ComputeTimerPeriod(uint32_t minPeriod, uint32_t maxPeriod) const;
    // The timer's callback; context is the driver object.
    static void TimerCallback(void* context);
    void OnTimer();

    // The device-access library's callback for IM_ASIO_CALLBACK; context is
    // the driver object.
    static void KX_CONDUIX_CALL DeviceCallback(void* context, const void* message);
    void OnDeviceCallback(const void* message);

  private:
    struct InputChannel {
        uint8_t* half0;                // host half 0; half 1 follows it
        const uint8_t* ring;           // this input's ring in the area
        uint32_t fillOffset;           // where the next input bytes go, counted from half 0
        AsioUserChannelRecord* record; // mirror of fillOffset
    };
    struct OutputChannel {
        uint8_t* half[2];
        uint8_t* ring;
        uint32_t writePos;
        AsioOutputChannelDescriptor* descriptor; // mirror of writePos
    };

    AsioOnConduixDrv(const AsioDriverPorts& ports, const DriverInfoBlock* info);
    ~AsioOnConduixDrv();

    // Message helpers: buffer holds the request and receives a reply of
    // replySize bytes (0: none); true when sent and the reply is well formed.
    bool SendMessage(void* buffer, uint32_t replySize);
    bool SendBare(uint32_t id);
    ASIOError ReadFormat();
    bool ReadBufferBounds(uint32_t requestSize, uint32_t* minimum, uint32_t* maximum,
                          uint32_t* preferred);

    ASIOBool Init();
    // Undoes what a failed init opened, in reverse order.
    void CloseDevice();
    bool ChooseDevice(uint32_t count, uint32_t recordSize);
    void UnregisterDeviceCallback();
    // Waits until no device callback runs, except on its own thread.
    void AwaitDeviceCallbacks();
    void ReadHostPreferences();
    void OpenDumpFiles();
    void WriteDumpFiles(uint32_t half);
    void CloseDumpFiles();
    ASIOError ControlPanel();
    ASIOError Start();
    ASIOError Stop();
    ASIOError GetLatencies(int32_t* inputLatency, int32_t* outputLatency);
    ASIOError GetSampleRate(ASIOSampleRate* sampleRate);
    ASIOError SetSampleRate(ASIOSampleRate sampleRate);
    ASIOError GetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp);
    ASIOError GetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity);
    ASIOError GetChannelInfo(ASIOChannelInfo* info);
    ASIOError CreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                            ASIOCallbacks* callbacks, bool timeInfoMode);
    ASIOError CheckHostBuffers(const ASIOBufferInfo* infos, int32_t count, int32_t frames,
                               const ASIOCallbacks* callbacks, bool* timeInfoMode) const;
    void ForgetBuffers();
    // Whether this thread runs a tick of driver; set by the tick itself.
    static bool IsTickThread(const AsioOnConduixDrv* driver);
    static void SetTickThread(const AsioOnConduixDrv* driver);
    void KillTimer();
    // Waits until a tick that is still unwinding on the timer's thread (its
    // host stopped the exchange inside a switch) has ended; not on that thread.
    void AwaitTickEnd();
    void EndPeriod();

    bool AckValid() const;
    void RequestReset();
    bool CopyInput(InputChannel& channel, const uint8_t* source, uint32_t length, bool last);
    // Counts the period and switches; false when the host stopped inside.
    bool SwitchHalf(uint32_t half);
    bool BufferSwitch(uint32_t half);
    void FirstSwitch(uint32_t half);
    void StampSwitchTime(bool advance);
    void UpdateTimeInfo();
    uint64_t NowNanoseconds();
    void CallHostSwitch(uint32_t half);
    void TraceLine(const char* format, ...);

    std::atomic<uint32_t> _refCount{1};
    AsioDriverPorts _ports;
    const DriverInfoBlock* _info;

    // Host threads only: the device-access library and the chosen device.
    const ConduixApi* _api = nullptr;  // null until the library is loaded
    bool _libraryUsers = false;       // a ConduixCleanup is owed
    bool _callbackRegistered = false;
    std::vector<uint8_t> _descriptors; // the records of ConduixGetDescriptors
    bool _haveDevice = false;
    uint32_t _deviceId = 0;
    uint32_t _deviceProductId = 0;
    std::vector<uint8_t> _caps;

    // Host threads only.
    int32_t _inputLatencyPref = 0;
    int32_t _outputLatencyPref = 0;
    bool _inputActive[kAsioMaxChannels] = {};
    bool _outputActive[kAsioMaxChannels] = {};
    void* _pipe = nullptr;
    // Also read again by a device callback.
    std::atomic<uint32_t> _sampleBits{0};
    std::atomic<double> _sampleRate{0};
    uint64_t _perfFrequency = 0;
    uint64_t _dashboardAddress = 0;
    uint32_t _sharedSize = 0;
    uint8_t* _sharedBase = nullptr;
    ASIOBufferInfo _spareInputInfo = {};
    uint32_t _timerPeriod = 1;
    uint32_t _periodBegun = 0; // the resolution start began, 0 when none
    std::atomic<uint32_t> _timerId{0};
    // A tick runs; the timer's thread sets and clears it.
    std::atomic<bool> _ticking{false};
    // The last reference went inside a tick: the tick deletes the object.
    bool _deleteAfterTick = false;

    // Set by createBuffers, read by the tick while the timer lives and once
    // per device callback.
    std::atomic<ASIOCallbacks*> _callbacks{nullptr};
    bool _timeInfoMode = false;
    AsioBufferHeader* _header = nullptr;
    AsioUserChannelRecord* _userRecords = nullptr;
    AsioLayout _layout;
    std::vector<InputChannel> _inputs;
    std::vector<OutputChannel> _outputs;
    uint32_t _debugFlags = 0;
    // Dump files of output 1, output 2, input 1, input 2 and their halves.
    static constexpr int kDumpFiles = 4;
    void* _dumpFiles[kDumpFiles] = {};
    uint8_t* _dumpHalves[kDumpFiles] = {};

    // Device callbacks running now; the time of the last heartbeat.
    std::atomic<int32_t> _deviceCallbacks{0};
    std::atomic<uint32_t> _lastHeartbeat{0};

    // Set by start, then the timer's thread only (start's first switch runs
    // before the timer exists).
    std::atomic<bool> _running{false};
    uint32_t _packetsPerQuantum = 1;
    double _runSampleRate = 0;
    uint32_t _inputReadPos = 0;
    uint32_t _halfIndex = 0;
    uint32_t _periodCount = 0;
    uint32_t _startupCount = 0;
    ASIOTime _asioTime = {};
    double _measuredFrames = 0;
    double _measuredSeconds = 0;
    uint64_t _lastMeasureCounter = 0;
    bool _rateWarned = false;
    uint32_t _lastTickMs = 0;
    uint32_t _resetRequests = 0; // ticks that asked for a reset in a row (trace rate limit)
    uint32_t _lastClockMs = 0;
    uint64_t _clockWraps = 0;
    uint64_t _lastNanoseconds = 0;

    // Set by setClockSource, taken by the next switch.
    std::atomic<bool> _clockSourceChanged{false};

    // Guards the position and time pair that getSamplePosition reads.
    std::mutex _positionLock;
    double _samplePosition = 0;
    uint32_t _systemTimeHi = 0;
    uint32_t _systemTimeLo = 0;
};
