// Start, stop and the timer-driven buffer exchange of AsioOnConduixDrv.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <kx/KxMessages.h>

#include "AsioOnConduixDrv.h"
#include "AsioSharedWords.h"
#include "AsioTimerPeriod.h"

namespace {

constexpr double kTwoTo32 = 4294967296.0;

void PutU32(uint8_t* buffer, size_t offset, uint32_t value) {
    std::memcpy(buffer + offset, &value, sizeof(value));
}

} // namespace

// Without an area there is no layout to derive a period from, so 1 ms is returned.
uint32_t AsioOnConduixDrv::ComputeTimerPeriod(uint32_t minPeriod, uint32_t maxPeriod) const {
    if (_header == nullptr) {
        return 1;
    }
    return AsioTimerPeriod(_packetsPerQuantum, _layout.bufferFrames, minPeriod, maxPeriod);
}

// Keeps exceptions from reaching the host and turns them into an error code.
ASIOError AsioOnConduixDrv::start() {
    try {
        return Start();
    } catch (...) {
        // A failed start leaves no timer and no begun resolution.
        _running.store(false);
        // _running is already false here, so a tick that still fires returns before it touches the
        // exchange.
        KillTimer();
        EndPeriod();
        return ASE_NoMemory;
    }
}

// The order is what makes a start work: reset all positions, raise the timer resolution, let the
// host fill its first half, start the timer, and start the device last, when ticks are already
// there to take its data. A failure undoes the steps taken so far.
ASIOError AsioOnConduixDrv::Start() {
    if (_running.load()) {
        return ASE_OK;
    }
    // A tick left over from the previous run must be finished before the positions it works with
    // are reset.
    AwaitTickEnd();
    _timerPeriod = 1;
    if (_callbacks == nullptr || _pipe == nullptr || _header == nullptr || !AckValid()) {
        return ASE_NotPresent;
    }

    // The default stands if the device does not answer; the period computation further down uses
    // it.
    _packetsPerQuantum = 1;
    alignas(8) uint8_t buffer[sizeof(PacketsPerQuantumReply)] = {};
    PutU32(buffer, offsetof(MessageHeader, size), sizeof(PacketsPerQuantumReply));
    PutU32(buffer, offsetof(MessageHeader, id), IM_AUDIO_GET_PPQ);
    if (SendMessage(buffer, sizeof(PacketsPerQuantumReply))) {
        std::memcpy(&_packetsPerQuantum,
                    buffer + offsetof(PacketsPerQuantumReply, packetsPerQuantum),
                    sizeof(_packetsPerQuantum));
    }

    // Both positions restart with the stream; the device restarts its own
    // at IM_ASIO_START, so no word of the device's is written here.
    _measuredFrames = 0;
    _measuredSeconds = 0;
    _lastMeasureCounter = 0;
    _rateWarned = false;
    _resetRequests = 0;
    _runSampleRate = _sampleRate;
    {
        std::lock_guard<std::mutex> guard(_positionLock);
        _samplePosition = 0;
        _systemTimeHi = 0;
        _systemTimeLo = 0;
    }
    _asioTime.timeInfo.systemTime = ASIOTimeStamp{};
    _asioTime.timeInfo.samplePosition = ASIOSamples{};
    // The result is dropped on purpose: what was pending before this start must not count as new
    // data at the first tick.
    TakePendingQuanta(_sharedBase);
    _inputReadPos = 0;
    _halfIndex = 0;
    _periodCount = 0;
    _startupCount = 0;
    for (InputChannel& channel : _inputs) {
        // Filling begins at half 1, because the first switch hands half 0 to the host. When half 1
        // is full, CopyInput wraps to offset 0 and switches to it.
        channel.fillOffset = _layout.bufferBytes;
        channel.record->fillOffset = channel.fillOffset;
    }
    _header->inputReadPos = 0;
    _header->halfIndex = 0;
    _header->periodCount = 0;
    _header->startupCount = 0;

    uint32_t minPeriod = 0, maxPeriod = 0;
    if (!_ports.timer->GetCaps(&minPeriod, &maxPeriod)) {
        TraceLine("start: no timer capabilities");
        return ASE_NotPresent;
    }
    _timerPeriod = ComputeTimerPeriod(minPeriod, maxPeriod);
    if (!_ports.timer->BeginPeriod(_timerPeriod)) {
        TraceLine("start: timer resolution %u ms refused", _timerPeriod);
        return ASE_NotPresent;
    }
    // Recorded only after the request was accepted, so EndPeriod never ends a resolution that was
    // not begun.
    _periodBegun = _timerPeriod;

    // Must be set before the first switch: a stop made by the host inside that call clears it, and
    // the test after the call relies on this.
    _running.store(true);
    FirstSwitch(_halfIndex);
    // Stop has already ended the resolution by then, and no timer exists yet, so nothing is left
    // to undo.
    if (!_running.load()) {
        return ASE_OK; // the host stopped inside its first switch
    }
    uint32_t id = _ports.timer->StartPeriodic(_timerPeriod, &AsioOnConduixDrv::TimerCallback, this);
    if (id == 0) {
        TraceLine("start: no timer of %u ms", _timerPeriod);
        _running.store(false);
        EndPeriod();
        return ASE_NotPresent;
    }
    _timerId.store(id);
    if (!SendBare(IM_ASIO_START)) {
        _running.store(false);
        KillTimer();
        EndPeriod();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError AsioOnConduixDrv::stop() {
    try {
        return Stop();
    } catch (...) {
        return ASE_NoMemory;
    }
}

// Clears _running first so that a tick gives up at its next check, then kills the timer and waits
// for the tick before the device is told to stop. Without a pipe the timer is still taken down,
// but the result is ASE_NotPresent.
ASIOError AsioOnConduixDrv::Stop() {
    _running.store(false);
    KillTimer();
    AwaitTickEnd();
    ASIOError result = ASE_NotPresent;
    if (_pipe != nullptr) {
        result = SendBare(IM_ASIO_STOP) ? ASE_OK : ASE_HWMalfunction;
    }
    EndPeriod();
    return result;
}

void AsioOnConduixDrv::KillTimer() {
    // The exchange hands the id to one caller only, so the same timer is not killed twice.
    uint32_t id = _timerId.exchange(0);
    if (id != 0) {
        _ports.timer->Kill(id);
    }
}

// The value given back must equal the one that was begun. Zero means none is outstanding, which
// makes a second call harmless.
void AsioOnConduixDrv::EndPeriod() {
    if (_periodBegun != 0) {
        _ports.timer->EndPeriod(_periodBegun);
        _periodBegun = 0;
    }
}

// Wraps each tick with the marks AwaitTickEnd looks at: _ticking for other threads, the tick
// thread for calls the host makes from inside its switch.
void AsioOnConduixDrv::TimerCallback(void* context) {
    auto* self = static_cast<AsioOnConduixDrv*>(context);
    self->_ticking.store(true);
    SetTickThread(self);
    try {
        self->OnTimer();
    } catch (...) {
    }
    SetTickThread(nullptr);
    // A deletion asked for during the tick happens here, after OnTimer has returned and no longer
    // uses the object. _ticking is cleared first, because the thread is no longer marked and a
    // wait for the tick's end during deletion would otherwise spin forever.
    if (self->_deleteAfterTick) {
        self->_ticking.store(false);
        delete self;
        return;
    }
    self->_ticking.store(false); // the last touch of the object
}

void AsioOnConduixDrv::AwaitTickEnd() {
    // A tick that waited for its own end would never return. This is the case when the host calls
    // stop from inside its switch.
    if (IsTickThread(this)) {
        return;
    }
    // Only a tick whose timer is already killed can be running here: it has
    // left the host's switch and returns at once.
    while (_ticking.load()) {
        std::this_thread::yield();
    }
}

bool AsioOnConduixDrv::AckValid() const {
    return _sharedBase != nullptr &&
           LoadSharedWord(_sharedBase, offsetof(AsioBufferHeader, ack)) == kAsioBufferAck;
}

// The host is asked on every bad tick, but the trace line is written only for the first of a
// series. OnTimer sets the count back to zero at the next good tick.
void AsioOnConduixDrv::RequestReset() {
    if (_resetRequests++ == 0) {
        TraceLine("exchange: no valid acknowledgement or write position, asking for a reset");
    }
    ASIOCallbacks* callbacks = _callbacks.load();
    if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

// Moves what the device has written since the last tick from the input rings into the host halves;
// the switches to the host, and with them the output, follow from halves filling up inside
// CopyInput.
void AsioOnConduixDrv::OnTimer() {
    _lastTickMs = _ports.clock->Milliseconds();
    if (!_running.load()) {
        return;
    }
    if (_header == nullptr || !AckValid()) {
        RequestReset();
        return;
    }
    if (TakePendingQuanta(_sharedBase) <= 0) {
        return;
    }
    // The device's write position is the one word of the area the tick
    // trusts, and only as a whole sample inside the ring.
    const uint32_t ringBytes = _layout.inputs[0].ringBytes;
    const uint32_t writePos =
        LoadSharedWord(_sharedBase, offsetof(AsioBufferHeader, inputWritePos));
    if (writePos >= ringBytes || writePos % _layout.sampleBytes != 0) {
        RequestReset();
        return;
    }
    _resetRequests = 0;
    // Equal positions mean no data. With a ring of 144000 bytes, a read position of 143400 and a
    // write position of 600, the data wraps and 600 + 600 = 1200 bytes are available.
    uint32_t available =
        writePos >= _inputReadPos ? writePos - _inputReadPos : ringBytes - _inputReadPos + writePos;
    const size_t count = _inputs.size();
    while (available != 0) {
        // A chunk is at most one half, so it completes at most one half per channel. In the
        // example above toEnd is 600, so the 1200 bytes are copied as 600 from the ring's end and
        // 600 from its start, and the read position ends at 600.
        const uint32_t chunk = std::min(available, _layout.bufferBytes);
        const uint32_t toEnd = ringBytes - _inputReadPos;
        const uint32_t first = std::min(chunk, toEnd);
        for (size_t j = 0; j < count; ++j) {
            // Only the last channel may trigger the switch, so the host sees the new half filled
            // for every input. False means the host stopped during the switch, and the tick must
            // leave at once.
            if (!CopyInput(_inputs[j], _inputs[j].ring + _inputReadPos, first, j + 1 == count)) {
                return;
            }
        }
        _inputReadPos += first;
        if (_inputReadPos == ringBytes) {
            _inputReadPos = 0;
        }
        if (chunk > first) {
            for (size_t j = 0; j < count; ++j) {
                if (!CopyInput(_inputs[j], _inputs[j].ring, chunk - first, j + 1 == count)) {
                    return;
                }
            }
            _inputReadPos = chunk - first;
        }
        _header->inputReadPos = _inputReadPos;
        available -= chunk;
    }
}

// Appends length bytes to the channel's two halves, treated as one buffer of 2 * bytes, and
// switches when the last channel completes a half. The length must not exceed one half.
bool AsioOnConduixDrv::CopyInput(InputChannel& channel, const uint8_t* source, uint32_t length,
                                 bool last) {
    const uint32_t bytes = _layout.bufferBytes;
    if (channel.fillOffset < bytes) {
        _halfIndex = 0;
        // The copy may run on into half 1, which follows directly. With 1536-byte halves, a fill
        // offset of 1200 and 600 new bytes, the offset becomes 1800: half 0 is complete and 264
        // bytes are already in half 1.
        std::memcpy(channel.half0 + channel.fillOffset, source, length);
        const bool filled = length >= bytes - channel.fillOffset;
        channel.fillOffset += length;
        channel.record->fillOffset = channel.fillOffset;
        return filled && last ? SwitchHalf(0) : true;
    }
    _halfIndex = 1;
    // Here the copy has to be split at the end of half 1. From offset 2700 with 600 new bytes, 372
    // complete the half and the other 228 go to the start of half 0.
    const uint32_t toEnd = 2 * bytes - channel.fillOffset;
    if (length < toEnd) {
        std::memcpy(channel.half0 + channel.fillOffset, source, length);
        channel.fillOffset += length;
        channel.record->fillOffset = channel.fillOffset;
        return true;
    }
    std::memcpy(channel.half0 + channel.fillOffset, source, toEnd);
    channel.fillOffset = 0;
    channel.record->fillOffset = 0;
    // On the last channel the switch comes before the remainder is copied, so nothing more is
    // written if the host stops in it.
    if (last && !SwitchHalf(1)) {
        return false;
    }
    if (length > toEnd) {
        std::memcpy(channel.half0, source + toEnd, length - toEnd);
        channel.fillOffset = length - toEnd;
        channel.record->fillOffset = channel.fillOffset;
    }
    return true;
}

bool AsioOnConduixDrv::SwitchHalf(uint32_t half) {
    ++_periodCount;
    _header->halfIndex = half;
    return BufferSwitch(half);
}

uint64_t AsioOnConduixDrv::NowNanoseconds() {
    // The millisecond clock wraps every 2^32 ms; time handed out never goes back.
    const uint32_t ms = _ports.clock->Milliseconds();
    // A reading below the last one counts as a wrap: after 4294967295 a reading of 5 gives
    // 4294967301 ms. This needs at least one call in each wrap period of about 49.7 days.
    if (ms < _lastClockMs) {
        ++_clockWraps;
    }
    _lastClockMs = ms;
    const uint64_t ns = ((_clockWraps << 32) + ms) * 1000000ull;
    _lastNanoseconds = std::max(_lastNanoseconds, ns);
    return _lastNanoseconds;
}

// The first switch passes false and so reports position 0; with 512 frames the following ones
// report 512, 1024 and so on. The lock keeps time and position a matching pair for others that
// take it.
void AsioOnConduixDrv::StampSwitchTime(bool advance) {
    const uint64_t ns = NowNanoseconds();
    std::lock_guard<std::mutex> guard(_positionLock);
    _systemTimeHi = static_cast<uint32_t>(ns >> 32);
    _systemTimeLo = static_cast<uint32_t>(ns);
    if (advance) {
        _samplePosition += _layout.bufferFrames;
    }
    UpdateTimeInfo();
}

void AsioOnConduixDrv::UpdateTimeInfo() {
    _asioTime.timeInfo.systemTime = ASIOTimeStamp{_systemTimeHi, _systemTimeLo};
    // Splits the position into two 32-bit words: 4294967808 becomes hi 1 and lo 512.
    const double hi = std::floor(_samplePosition / kTwoTo32);
    _asioTime.timeInfo.samplePosition = ASIOSamples{
        static_cast<uint32_t>(hi), static_cast<uint32_t>(_samplePosition - hi * kTwoTo32)};

    const uint64_t counter = _ports.clock->PerformanceCounter();
    // The first call after a start has no earlier counter and only records one. After that, frames
    // and seconds add up over the whole run, so the rate is a long-term average and not that of a
    // single tick.
    if (_lastMeasureCounter != 0 && _perfFrequency != 0 && counter > _lastMeasureCounter) {
        _measuredFrames += _layout.bufferFrames;
        _measuredSeconds += static_cast<double>(counter - _lastMeasureCounter) / _perfFrequency;
        const double rate = _measuredFrames / _measuredSeconds;
        // The tolerance is ten percent: at 48000 Hz the warning comes below 43200 or above 52800,
        // once per start.
        if (!_rateWarned && _runSampleRate > 0 &&
            std::fabs(rate - _runSampleRate) > 0.1 * _runSampleRate) {
            _rateWarned = true;
            TraceLine("exchange: measured %.0f Hz against %.0f Hz", rate, _runSampleRate);
        }
    }
    _lastMeasureCounter = counter;
}

void AsioOnConduixDrv::CallHostSwitch(uint32_t half) {
    const int32_t index = static_cast<int32_t>(half);
    if (_timeInfoMode) {
        // The exchange takes the notice and clears it in one step, so a change signalled during
        // the host's call is kept for the next switch. The flags are removed after the call, so
        // the host sees each notice once.
        if (_clockSourceChanged.exchange(false)) {
            _asioTime.timeInfo.flags |= kClockSourceChanged;
        }
        _callbacks.load()->bufferSwitchTimeInfo(&_asioTime, index, ASIOTrue);
        _asioTime.timeInfo.flags &= ~(kSampleRateChanged | kClockSourceChanged);
    } else {
        _clockSourceChanged.store(false);
        _callbacks.load()->bufferSwitch(index, ASIOTrue);
    }
}

// Lets the host fill its first half before any data has moved: no period is counted and no output
// is copied. BufferSwitch(1) later sends what was written here.
void AsioOnConduixDrv::FirstSwitch(uint32_t half) {
    StampSwitchTime(false);
    CallHostSwitch(half);
    if (_running.load()) {
        WriteDumpFiles(half);
    }
}

// One full period: stamp the time, call the host, then move output to the rings. False is returned
// only if the run ended inside the host's call; a switch skipped by the first test returns true.
bool AsioOnConduixDrv::BufferSwitch(uint32_t half) {
    if (!_running.load() || _callbacks == nullptr || _header == nullptr || !AckValid()) {
        return true;
    }
    StampSwitchTime(true);
    // Debug flag 4 overwrites the start of the second input's half with a pattern that differs per
    // half, just before the host reads it.
    if ((_debugFlags & 4) != 0 && _inputs.size() > 1) {
        static const uint8_t kMarkers[2][3] = {{0x00, 0x00, 0x40}, {0x00, 0x00, 0xC0}};
        std::memcpy(_inputs[1].half0 + half * _layout.bufferBytes, kMarkers[half], 3);
    }
    CallHostSwitch(half);
    if (!_running.load()) {
        return false; // stopped inside the host's switch: touch nothing more
    }
    const uint32_t bytes = _layout.bufferBytes;
    for (size_t o = 0; o < _outputs.size(); ++o) {
        OutputChannel& channel = _outputs[o];
        uint8_t* target = channel.ring + channel.writePos;
        // Sends the half that the host filled at the previous switch, not the one it was just
        // given: switch 1 sends half 0, and the next switch 0 sends half 1.
        std::memcpy(target, channel.half[1 - half], bytes);
        if ((_debugFlags & 0xC) != 0 && o + 1 == _outputs.size()) {
            static const uint8_t kOutputMarker[3] = {0x00, 0x00, 0x60};
            std::memcpy(target, kOutputMarker, 3);
        }
        // The position moves in whole halves and the ring holds a whole number of them, so the
        // copy above needs no split at the ring's end.
        channel.writePos += bytes;
        if (channel.writePos >= kAsioOutputRingHalves * bytes) {
            channel.writePos = 0;
        }
        // Published only after the data is in the ring.
        channel.descriptor->writePos = channel.writePos;
    }
    // Counts the first completed periods and then stays at 2.
    if (_startupCount < 2) {
        ++_startupCount;
    }
    _header->periodCount = _periodCount;
    _header->startupCount = _startupCount;
    WriteDumpFiles(half);
    return true;
}
