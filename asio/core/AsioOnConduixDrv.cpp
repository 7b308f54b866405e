/*
 * Answers an ASIO host's calls by exchanging small messages with the device driver and by setting
 * up a shared memory area for the audio. Device requests go through SendMessage, and ReadFormat
 * caches the format in _sampleBits and _sampleRate, where a rate of 0 means that no usable rate is
 * known. createBuffers checks the host's values, drops old buffers, lays out the area, tells the
 * device and publishes the host's callbacks last; ForgetBuffers undoes this. The object is
 * reference counted, and its destructor ends the exchange before it closes the device and unloads
 * the library.
 */
#include "AsioOnConduixDrv.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <kx/KxMessages.h>

#include "AsioSharedWords.h"

namespace {

// No exception leaves an IASIO method: what can throw is an allocation.
template <typename F> ASIOError Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ASE_NoMemory;
    }
}

// Writes the start of a request; buffer must have room for a MessageHeader. size is the value the
// header announces, which for some requests differs from the size of the expected reply.
void PutHeader(void* buffer, uint32_t size, uint32_t id) {
    MessageHeader header{size, id, 0};
    std::memcpy(buffer, &header, sizeof(header));
}

// Copies the bytes out, so neither alignment nor the buffer's declared type matters. There is no
// bounds check: offset + sizeof(T) must lie within the buffer.
template <typename T> T ReadAt(const void* buffer, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(buffer) + offset, sizeof(value));
    return value;
}

// An empty prefix matches any text, and a text shorter than the prefix never matches: "son"
// against "sonar" fails at i = 3. The casts to unsigned char are needed because tolower is
// undefined for negative char values.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// At most size - 1 characters of source, the rest of destination zero.
void CopyName(char* destination, size_t size, const char* source) {
    std::memset(destination, 0, size);
    size_t length = 0;
    // length + 1 keeps the last byte for the terminator: with size 4, "Internal" stops at length 3
    // and gives "Int".
    while (length + 1 < size && source[length] != '\0') {
        ++length;
    }
    std::memcpy(destination, source, length);
}

// The driver whose tick runs on this thread.
thread_local const AsioOnConduixDrv* t_tickingDriver = nullptr;

// The largest message or reply the driver exchanges.
constexpr uint32_t kMessageBufferSize = 32;

} // namespace

// The variable is thread_local, so the comparison needs no lock and is false while this thread
// ticks for a different driver object.
bool AsioOnConduixDrv::IsTickThread(const AsioOnConduixDrv* driver) {
    return t_tickingDriver == driver;
}

void AsioOnConduixDrv::SetTickThread(const AsioOnConduixDrv* driver) {
    t_tickingDriver = driver;
}

AsioOnConduixDrv* AsioOnConduixDrv::Create(const AsioDriverPorts& ports,
                                           const DriverInfoBlock* info) {
    return new (std::nothrow) AsioOnConduixDrv(ports, info);
}

namespace {

std::atomic<int32_t> g_serverObjects{0};

} // namespace

int32_t AsioServerObjectCount() {
    return g_serverObjects.load();
}

// Keeps the info pointer, not a copy, so the block must outlive the object. ports.clock is used
// here at once and must not be null.
AsioOnConduixDrv::AsioOnConduixDrv(const AsioDriverPorts& ports, const DriverInfoBlock* info)
    : _ports(ports), _info(info) {
    g_serverObjects.fetch_add(1);
    _perfFrequency = _ports.clock->PerformanceFrequency();
}

AsioOnConduixDrv::~AsioOnConduixDrv() {
    // Order matters: the running flag goes down first, then the timer is killed so that no new
    // tick starts, and only then is a tick still under way waited for. After that the members can
    // be taken apart.
    _running.store(false);
    KillTimer();
    AwaitTickEnd();
    if (_pipe != nullptr) {
        // Sent while _pipe and _api are still set, because SendMessage needs both. A failure is
        // only traced, and the teardown goes on.
        if (!SendBare(IM_ASIO_STOP)) {
            TraceLine("release: IM_ASIO_STOP failed");
        }
    }
    EndPeriod();
    CloseDumpFiles();
    // The device is closed while the library is still loaded. An exception from Unload is
    // swallowed because one that left a destructor would end the process.
    if (_api != nullptr) {
        CloseDevice();
        try {
            _ports.library->Unload();
        } catch (...) {
        }
        _api = nullptr;
    }
    // Counted down last, so the object counts as alive until its device and library are released.
    g_serverObjects.fetch_sub(1);
}

AsioHresult AsioOnConduixDrv::QueryInterface(const AsioGuid& iid, void** out) {
    if (out == nullptr) {
        return kAsioE_POINTER;
    }
    // ASIO hosts ask for the driver by its class id instead of an interface id of its own, so that
    // id is accepted next to IUnknown. The caller receives a reference and must release it.
    if (iid == kIidIUnknown || iid == _info->classId) {
        *out = static_cast<IASIO*>(this);
        AddRef();
        return kAsioS_OK;
    }
    *out = nullptr;
    return kAsioE_NOINTERFACE;
}

uint32_t AsioOnConduixDrv::AddRef() {
    return _refCount.fetch_add(1) + 1;
}

uint32_t AsioOnConduixDrv::Release() {
    // fetch_sub returns the value before the subtraction, so exactly one caller sees 0, even when
    // several threads release at once.
    uint32_t count = _refCount.fetch_sub(1) - 1;
    if (count == 0) {
        // Deleting here would destroy the object under its own running tick, and the destructor's
        // wait for the tick's end cannot be done on the tick's thread.
        if (IsTickThread(this)) {
            // The tick still runs on this object: it ends the exchange and
            // deletes it on its way out.
            _running.store(false);
            _deleteAfterTick = true;
        } else {
            delete this;
        }
    }
    // count is a local, so returning it touches no member of an object that may already be
    // deleted.
    return count;
}

// Text beyond 255 characters is cut. Exceptions from the host port are dropped, so the destructor
// can call this too.
void AsioOnConduixDrv::TraceLine(const char* format, ...) {
    if (_ports.host == nullptr) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    try {
        _ports.host->Trace(line);
    } catch (...) {
    }
}

// Request and reply share one buffer, which must hold the larger of the two. Without an open pipe
// or a loaded library it fails without a trace line.
bool AsioOnConduixDrv::SendMessage(void* buffer, uint32_t replySize) {
    if (_pipe == nullptr || _api == nullptr || _api->Message == nullptr) {
        return false;
    }
    // Read before the call, since the reply overwrites the request and the id is still needed for
    // the check and the trace.
    const uint32_t id = ReadAt<uint32_t>(buffer, offsetof(MessageHeader, id));
    uint32_t returned = 0;
    ConduixStatus status =
        _api->Message(_pipe, buffer, replySize != 0 ? buffer : nullptr, replySize, &returned);
    if (status != 0) {
        TraceLine("message %u failed: %d", id, status);
        return false;
    }
    if (replySize == 0) {
        return true;
    }
    // Three things must agree: the byte count returned, the size in the reply's header and the id
    // of the request. returned starts at 0, so a call that leaves it unset fails here as well.
    if (returned != replySize ||
        ReadAt<uint32_t>(buffer, offsetof(MessageHeader, size)) != replySize ||
        ReadAt<uint32_t>(buffer, offsetof(MessageHeader, id)) != id) {
        TraceLine("message %u: unexpected reply of %u bytes", id, returned);
        return false;
    }
    return true;
}

// Asks for no reply, so true means only that the call returned status 0.
bool AsioOnConduixDrv::SendBare(uint32_t id) {
    alignas(8) uint8_t buffer[kMessageBufferSize] = {};
    PutHeader(buffer, kBareMessageSize, id);
    return SendMessage(buffer, 0);
}

// Refreshes bit depth and rate from one reply. When the message fails, both keep their earlier
// values.
ASIOError AsioOnConduixDrv::ReadFormat() {
    alignas(8) uint8_t buffer[kMessageBufferSize] = {};
    PutHeader(buffer, kBareMessageSize, IM_ASIO_GET_FORMAT);
    if (!SendMessage(buffer, sizeof(AsioFormatReply))) {
        return ASE_HWMalfunction;
    }
    _sampleBits = ReadAt<uint32_t>(buffer, offsetof(AsioFormatReply, bitDepth));
    uint32_t rate = ReadAt<uint32_t>(buffer, offsetof(AsioFormatReply, sampleRate));
    // A rate above the limit is stored as 0 although ASE_OK follows: with a maximum of 96000, a
    // device at 192000 gives 0.0. Callers that need a rate must therefore test _sampleRate as well
    // as the result.
    _sampleRate = rate > _info->maxSampleRate ? 0.0 : static_cast<double>(rate);
    return ASE_OK;
}

// requestSize only sets the size announced in the request; the reply expected is the short one in
// either case. On failure the three results are left untouched.
bool AsioOnConduixDrv::ReadBufferBounds(uint32_t requestSize, uint32_t* minimum, uint32_t* maximum,
                                        uint32_t* preferred) {
    alignas(8) uint8_t buffer[kMessageBufferSize] = {};
    PutHeader(buffer, requestSize, IM_ASIO_GET_BUFFER_BOUNDS);
    if (!SendMessage(buffer, kAsioBufferBoundsShortReplySize)) {
        return false;
    }
    *minimum = ReadAt<uint32_t>(buffer, offsetof(AsioBufferBoundsReply, minimumFrames));
    *maximum = ReadAt<uint32_t>(buffer, offsetof(AsioBufferBoundsReply, maximumFrames));
    *preferred = ReadAt<uint32_t>(buffer, offsetof(AsioBufferBoundsReply, preferredFrames));
    return true;
}

ASIOBool AsioOnConduixDrv::init(void* sysHandle) {
    try {
        return Init();
    } catch (...) {
        return ASIOFalse;
    }
}

void AsioOnConduixDrv::getDriverName(char* name) {
    if (name != nullptr) {
        // CopyName fills the whole size with zeros first, so the host's buffer must hold
        // sizeof(driverName) bytes however short the name is.
        CopyName(name, sizeof(_info->driverName), _info->driverName);
    }
}

int32_t AsioOnConduixDrv::getDriverVersion() {
    return 0;
}

void AsioOnConduixDrv::getErrorMessage(char* text) {}

ASIOError AsioOnConduixDrv::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    if (numInputChannels == nullptr || numOutputChannels == nullptr) {
        return ASE_InvalidParameter;
    }
    *numInputChannels = static_cast<int32_t>(_info->inputChannels);
    *numOutputChannels = static_cast<int32_t>(_info->outputChannels);
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    return Guarded([&] { return GetLatencies(inputLatency, outputLatency); });
}

// Both results are zeroed before the device is asked, so a failed message leaves zeros and not
// stale values.
ASIOError AsioOnConduixDrv::GetLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    *inputLatency = 0;
    *outputLatency = 0;
    alignas(8) uint8_t buffer[kMessageBufferSize] = {};
    PutHeader(buffer, kBareMessageSize, IM_ASIO_GET_LATENCIES);
    if (!SendMessage(buffer, sizeof(AsioLatenciesReply))) {
        return ASE_HWMalfunction;
    }
    *inputLatency = ReadAt<int32_t>(buffer, offsetof(AsioLatenciesReply, inputLatency));
    *outputLatency = ReadAt<int32_t>(buffer, offsetof(AsioLatenciesReply, outputLatency));
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::getBufferSize(int32_t* minSize, int32_t* maxSize,
                                          int32_t* preferredSize, int32_t* granularity) {
    return Guarded([&] { return GetBufferSize(minSize, maxSize, preferredSize, granularity); });
}

ASIOError AsioOnConduixDrv::GetBufferSize(int32_t* minSize, int32_t* maxSize,
                                          int32_t* preferredSize, int32_t* granularity) {
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr ||
        granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    // Separates a device that was never opened from one that fails to answer, which gives
    // ASE_HWMalfunction below.
    if (_pipe == nullptr) {
        return ASE_NotPresent;
    }
    *minSize = *maxSize = *preferredSize = *granularity = 0;
    uint32_t minimum = 0, maximum = 0, preferred = 0;
    if (!ReadBufferBounds(kAsioBufferBoundsShortReplySize, &minimum, &maximum, &preferred)) {
        return ASE_HWMalfunction;
    }
    *minSize = static_cast<int32_t>(minimum);
    *maxSize = static_cast<int32_t>(maximum);
    *preferredSize = static_cast<int32_t>(preferred);
    *granularity = -1; // powers of two
    return ASE_OK;
}

namespace {

// Exact comparison works because these whole numbers have exact double values; 44100.5 or a NaN is
// refused.
bool IsListedRate(double rate) {
    return rate == 44100.0 || rate == 48000.0 || rate == 88200.0 || rate == 96000.0;
}

} // namespace

ASIOError AsioOnConduixDrv::canSampleRate(ASIOSampleRate sampleRate) {
    // Both conditions must hold: with a maximum of 48000, 88200 is refused although it is listed.
    // The device is not asked.
    return sampleRate <= _info->maxSampleRate && IsListedRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioOnConduixDrv::getSampleRate(ASIOSampleRate* sampleRate) {
    return Guarded([&] { return GetSampleRate(sampleRate); });
}

ASIOError AsioOnConduixDrv::GetSampleRate(ASIOSampleRate* sampleRate) {
    if (sampleRate == nullptr) {
        return ASE_InvalidParameter;
    }
    // The device is asked only while no rate is cached. The second test catches a successful read
    // whose rate was over the limit and so was stored as 0.
    if (_sampleRate == 0 && (ReadFormat() != ASE_OK || _sampleRate == 0)) {
        return ASE_HWMalfunction;
    }
    *sampleRate = _sampleRate;
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::setSampleRate(ASIOSampleRate sampleRate) {
    return Guarded([&] { return SetSampleRate(sampleRate); });
}

ASIOError AsioOnConduixDrv::SetSampleRate(ASIOSampleRate sampleRate) {
    if (sampleRate > _info->maxSampleRate || !IsListedRate(sampleRate)) {
        return ASE_NoClock;
    }
    // The request below also carries _sampleBits, which comes from the same read as the rate, so a
    // known format is required first.
    if (_sampleRate == 0) {
        return ASE_HWMalfunction;
    }
    if (sampleRate == _sampleRate) {
        return ASE_OK;
    }
    alignas(8) uint8_t buffer[kMessageBufferSize] = {};
    PutHeader(buffer, sizeof(AsioSetFormatRequest), IM_ASIO_SET_FORMAT);
    // The current bit depth is sent back unchanged, so that only the rate differs.
    const uint32_t bits = _sampleBits;
    const uint32_t rate = static_cast<uint32_t>(sampleRate);
    std::memcpy(buffer + offsetof(AsioSetFormatRequest, bitDepth), &bits, sizeof(bits));
    std::memcpy(buffer + offsetof(AsioSetFormatRequest, sampleRate), &rate, sizeof(rate));
    if (!SendMessage(buffer, 0)) {
        return ASE_HWMalfunction;
    }
    // The cached rate becomes what the device now reports, not what the host asked for.
    ReadFormat();
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    // numSources holds the array's capacity on entry.
    if (clocks == nullptr || numSources == nullptr || *numSources < 1) {
        return ASE_InvalidParameter;
    }
    // The single source has index 0, the only reference setClockSource accepts; -1 means that no
    // channel or group belongs to it.
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    CopyName(clocks[0].name, sizeof(clocks[0].name), "Internal");
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::setClockSource(int32_t reference) {
    if (reference != 0) {
        return ASE_NotPresent;
    }
    _clockSourceChanged.store(true);
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    return Guarded([&] { return GetSamplePosition(sPos, tStamp); });
}

ASIOError AsioOnConduixDrv::GetSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (sPos == nullptr || tStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    // Position and time are read under one lock, so the host cannot get the position of one switch
    // with the time of another.
    std::lock_guard<std::mutex> guard(_positionLock);
    // Splits the count into two 32-bit words by dividing by 2^32 and cutting off the fraction. A
    // position of 4294967396 gives hi = 1 and lo = 100.
    const double hi = static_cast<double>(static_cast<uint32_t>(_samplePosition / 4294967296.0));
    sPos->hi = static_cast<uint32_t>(hi);
    sPos->lo = static_cast<uint32_t>(_samplePosition - hi * 4294967296.0);
    tStamp->hi = _systemTimeHi;
    tStamp->lo = _systemTimeLo;
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::getChannelInfo(ASIOChannelInfo* info) {
    return Guarded([&] { return GetChannelInfo(info); });
}

ASIOError AsioOnConduixDrv::GetChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr) {
        return ASE_InvalidParameter;
    }
    const bool input = info->isInput != 0;
    const uint32_t count = input ? _info->inputChannels : _info->outputChannels;
    // The sign is tested before the cast, which would turn -1 into a huge number. The last test
    // keeps the index inside the arrays of kAsioMaxChannels entries used below.
    if (info->channel < 0 || static_cast<uint32_t>(info->channel) >= count ||
        info->channel >= kAsioMaxChannels) {
        return ASE_InvalidParameter;
    }
    // Only the bit depth is needed here, so a read that succeeds but leaves the rate at 0 is
    // accepted, unlike in GetSampleRate.
    if (_sampleRate == 0 && ReadFormat() != ASE_OK) {
        return ASE_HWMalfunction;
    }
    ASIOSampleType type;
    // 24 bits means packed three-byte samples, and 32 bits means float, not integer.
    switch (_sampleBits) {
    case 16:
        type = ASIOSTInt16LSB;
        break;
    case 24:
        type = ASIOSTInt24LSB;
        break;
    case 32:
        type = ASIOSTFloat32LSB;
        break;
    default:
        return ASE_HWMalfunction;
    }
    // Hosts whose executable name starts with "sonar", in any letter case, are given a separate
    // set of channel names.
    const bool sonar = StartsWithNoCase(_ports.host->ExecutableName(), "sonar");
    const int c = info->channel;
    info->type = type;
    info->isActive = (input ? _inputActive[c] : _outputActive[c]) ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    const char* name = input ? (sonar ? _info->sonarInputNames[c] : _info->inputNames[c])
                             : (sonar ? _info->sonarOutputNames[c] : _info->outputNames[c]);
    // The extra byte stays zero, so text is terminated even when a name fills all
    // kDriverInfoNameLength bytes.
    char text[kDriverInfoNameLength + 1] = {};
    std::memcpy(text, name, kDriverInfoNameLength);
    CopyName(info->name, sizeof(info->name), text);
    return ASE_OK;
}

// Sends nothing to the device and changes no member, but may call the host's asioMessage once the
// channel list has passed.
ASIOError AsioOnConduixDrv::CheckHostBuffers(const ASIOBufferInfo* infos, int32_t count,
                                             int32_t frames, const ASIOCallbacks* callbacks,
                                             bool* timeInfoMode) const {
    if (infos == nullptr || callbacks == nullptr || count <= 0 || frames <= 0) {
        return ASE_InvalidParameter;
    }
    bool seen[2][kAsioMaxChannels] = {};
    for (int32_t i = 0; i < count; ++i) {
        const bool input = infos[i].isInput != 0;
        const uint32_t limit = input ? _info->inputChannels : _info->outputChannels;
        const int32_t channel = infos[i].channelNum;
        // Duplicates are tracked per direction: input 0 and output 0 may both be listed, but input
        // 0 twice is refused. The range tests come first because channel then indexes seen.
        if (channel < 0 || static_cast<uint32_t>(channel) >= limit || channel >= kAsioMaxChannels ||
            seen[input][channel]) {
            return ASE_InvalidParameter;
        }
        seen[input][channel] = true;
    }
    *timeInfoMode = callbacks->bufferSwitchTimeInfo != nullptr &&
                    callbacks->asioMessage != nullptr &&
                    callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    // bufferSwitch may be null only when the host has agreed to the time info variant.
    if (!*timeInfoMode && callbacks->bufferSwitch == nullptr) {
        return ASE_InvalidParameter;
    }
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                          int32_t bufferSize, ASIOCallbacks* callbacks) {
    // Host values are checked before anything is sent; buffers that exist
    // stay as they are when they are refused.
    bool timeInfoMode = false;
    ASIOError checked =
        CheckHostBuffers(bufferInfos, numChannels, bufferSize, callbacks, &timeInfoMode);
    if (checked != ASE_OK) {
        return checked;
    }
    // The old exchange is stopped and its buffers are forgotten before the new layout is written
    // to the shared area.
    if (_header != nullptr) {
        disposeBuffers();
    }
    ASIOError result = Guarded([&] {
        ReadHostPreferences();
        return CreateBuffers(bufferInfos, numChannels, bufferSize, callbacks, timeInfoMode);
    });
    // Covers exceptions too, since Guarded has turned them into an error code. ForgetBuffers copes
    // with members that are only partly set.
    if (result != ASE_OK) {
        ForgetBuffers();
    }
    return result;
}

ASIOError AsioOnConduixDrv::CreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                                          ASIOCallbacks* callbacks, bool timeInfoMode) {
    if (_sampleRate == 0) {
        ReadFormat();
    }
    uint32_t minimum = 0, maximum = 0, preferred = 0;
    // The rate is tested again because ReadFormat may have failed or stored 0. The bit depths
    // allowed are the ones GetChannelInfo can name.
    if (!ReadBufferBounds(kBareMessageSize, &minimum, &maximum, &preferred) || _sampleRate == 0 ||
        (_sampleBits != 16 && _sampleBits != 24 && _sampleBits != 32)) {
        return ASE_HWMalfunction;
    }
    // CheckHostBuffers has ensured that frames is positive, so the casts keep its value. Both
    // bounds are inclusive: with 64 to 2048, 2048 passes and 2049 does not.
    if (static_cast<uint32_t>(frames) < minimum || static_cast<uint32_t>(frames) > maximum) {
        return ASE_InvalidParameter;
    }

    alignas(8) uint8_t buffer[kMessageBufferSize] = {};
    PutHeader(buffer, sizeof(AsioSharedBufferReply), IM_ASIO_GET_SHARED_BUFFER);
    if (!SendMessage(buffer, sizeof(AsioSharedBufferReply))) {
        return ASE_NoMemory;
    }
    const uint32_t size = ReadAt<uint32_t>(buffer, offsetof(AsioSharedBufferReply, size));
    const uint64_t address = ReadAt<uint64_t>(buffer, offsetof(AsioSharedBufferReply, address));
    // The area must hold the whole layout. The address limit ensures that base + kAsioAreaSize
    // does not wrap and that the cast to uintptr_t loses nothing, as a 64-bit address could in a
    // 32-bit process.
    if (size < kAsioAreaSize || address == 0 || address > UINTPTR_MAX - kAsioAreaSize) {
        TraceLine("createBuffers: shared area of %u bytes refused", size);
        return ASE_NoMemory;
    }
    uint8_t* base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));

    // The buffer still holds the previous reply; clearing it leaves only the new header in the
    // request.
    std::memset(buffer, 0, sizeof(buffer));
    PutHeader(buffer, sizeof(DriverDashboardReply), IM_GET_DRIVER_DASHBOARD);
    // The dashboard address is optional: if this message fails, buffer creation goes on and
    // _dashboardAddress keeps its value.
    if (SendMessage(buffer, sizeof(DriverDashboardReply))) {
        _dashboardAddress = ReadAt<uint64_t>(buffer, offsetof(DriverDashboardReply, address));
    }

    AsioLayout layout;
    // Planning works on local data and can still refuse the request before a byte of the shared
    // area is written.
    ASIOError planned =
        PlanAsioLayout(infos, static_cast<uint32_t>(count), static_cast<uint32_t>(frames),
                       _sampleBits.load(), static_cast<uint32_t>(_sampleRate.load()), maximum, &layout);
    if (planned != ASE_OK) {
        return planned;
    }
    std::vector<InputChannel> inputs;
    std::vector<OutputChannel> outputs;
    // Capacity is reserved before the area is written, so the push_back calls below neither
    // allocate nor throw.
    inputs.reserve(layout.inputs.size());
    outputs.reserve(layout.outputs.size());
    WriteAsioLayout(base, address, layout);
    auto* records = reinterpret_cast<AsioUserChannelRecord*>(base + layout.userRecordOffset);
    auto* outputDescriptors =
        reinterpret_cast<AsioOutputChannelDescriptor*>(base + layout.outputDescOffset);
    for (size_t i = 0; i < layout.inputs.size(); ++i) {
        const AsioLayoutChannel& c = layout.inputs[i];
        // An input's fill offset starts at bufferBytes, while an output's write position below
        // starts at 0.
        inputs.push_back(InputChannel{base + c.half0Offset, base + c.ringOffset, layout.bufferBytes,
                                      records + i});
    }
    for (size_t o = 0; o < layout.outputs.size(); ++o) {
        const AsioLayoutChannel& c = layout.outputs[o];
        outputs.push_back(OutputChannel{{base + c.half0Offset, base + c.half1Offset},
                                        base + c.ringOffset,
                                        0,
                                        outputDescriptors + o});
    }
    TraceLine("createBuffers: %u inputs, %u outputs, %u frames, %u bits, %u Hz",
              static_cast<unsigned>(layout.inputs.size()),
              static_cast<unsigned>(layout.outputs.size()), layout.bufferFrames, _sampleBits.load(),
              layout.sampleRate);

    // The header and records are ours from here; a refused READY forgets them.
    _sharedBase = base;
    _sharedSize = size;
    // Sent only once the header and channel records are in place, because the device may use the
    // area from here on.
    if (!SendBare(IM_ASIO_SHARED_BUFFER_READY)) {
        return ASE_HWMalfunction;
    }

    // The members the tick reads are set after the device has accepted the area. No timer exists
    // at this point, so plain writes are enough.
    _timeInfoMode = timeInfoMode;
    _asioTime = ASIOTime{};
    if (timeInfoMode) {
        _asioTime.timeInfo.sampleRate = _sampleRate;
        _asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    }
    _header = reinterpret_cast<AsioBufferHeader*>(base);
    _userRecords = records;
    _inputs = std::move(inputs);
    _outputs = std::move(outputs);
    _layout = std::move(layout);
    _spareInputInfo = ASIOBufferInfo{};
    for (const AsioLayoutChannel& c : _layout.inputs) {
        // A negative index marks an input in the layout that the host did not ask for. Its halves
        // are kept in _spareInputInfo, and the channel is not marked active.
        if (c.infoIndex < 0) {
            _spareInputInfo =
                ASIOBufferInfo{ASIOTrue, 0, {base + c.half0Offset, base + c.half1Offset}};
        } else {
            infos[c.infoIndex].buffers[0] = base + c.half0Offset;
            infos[c.infoIndex].buffers[1] = base + c.half1Offset;
            _inputActive[c.channel] = true;
        }
    }
    // Outputs have no such spare: infoIndex is used directly, so each one in the layout must refer
    // to an entry of the host's array.
    for (const AsioLayoutChannel& c : _layout.outputs) {
        infos[c.infoIndex].buffers[0] = base + c.half0Offset;
        infos[c.infoIndex].buffers[1] = base + c.half1Offset;
        _outputActive[c.channel] = true;
    }
    OpenDumpFiles();
    // Stored last, so a device callback on another thread sees null until everything above is
    // ready.
    _callbacks.store(callbacks);
    return ASE_OK;
}

// The timer must be gone before this runs, because a tick reads these members without a lock. The
// cached sample format is kept.
void AsioOnConduixDrv::ForgetBuffers() {
    // A device callback that has read the host's callbacks ends before they go.
    _callbacks.store(nullptr);
    AwaitDeviceCallbacks();
    CloseDumpFiles();
    _timeInfoMode = false;
    _sharedBase = nullptr;
    _sharedSize = 0;
    _header = nullptr;
    _userRecords = nullptr;
    _inputs.clear();
    _outputs.clear();
    _layout = AsioLayout{};
    _spareInputInfo = ASIOBufferInfo{};
    std::memset(_inputActive, 0, sizeof(_inputActive));
    std::memset(_outputActive, 0, sizeof(_outputActive));
}

ASIOError AsioOnConduixDrv::disposeBuffers() {
    // Stopping first ends the ticks that use the buffers. The buffers are forgotten even if stop
    // fails, and its error is what the host gets.
    ASIOError result = stop();
    ForgetBuffers(); // throws nothing
    return result;
}

ASIOError AsioOnConduixDrv::controlPanel() {
    try {
        return ControlPanel();
    } catch (...) {
        return ASE_NotPresent;
    }
}

ASIOError AsioOnConduixDrv::future(int32_t selector, void* opt) {
    // ASIO expects ASE_SUCCESS, not ASE_OK, as the positive answer from future. Time info is the
    // only selector supported.
    return selector == kAsioCanTimeInfo ? ASE_SUCCESS : ASE_NotPresent;
}

ASIOError AsioOnConduixDrv::outputReady() {
    // This answer tells the host that the driver makes no use of an output-ready signal.
    return ASE_NotPresent;
}
