/*
 * Drives one driver and logs what comes back. The static callbacks get no context, so each looks
 * up the host in s_current and does nothing useful when that is null. CreateBuffers prepares the
 * infos, the half size and empty records before the driver can switch. Both switch callbacks end
 * in HandleSwitch, which copies the input halves and fills the output halves with a pattern that
 * OutputByte can recompute later. _lock guards the records; the hooks onSwitch and onMessage run
 * outside it.
 */
#include "TestAsioHost.h"

#include <algorithm>
#include <cstring>

std::atomic<TestAsioHost*> TestAsioHost::s_current{nullptr};

TestAsioHost::TestAsioHost(IASIO* driver) : _driver(driver) {
    _callbacks = ASIOCallbacks{&OnBufferSwitch, &OnSampleRateDidChange, &OnAsioMessage,
                               &OnBufferSwitchTimeInfo};
    s_current.store(this);
}

TestAsioHost::~TestAsioHost() {
    // Released while s_current is still set, so callbacks the driver makes during its release
    // still find this host.
    Release();
    s_current.store(nullptr);
}

ASIOBool TestAsioHost::Init() {
    return _driver->init(nullptr);
}

// Clears _driver, so a second call, such as the destructor's after an explicit Release, returns 0.
// Start, Stop and the other forwarding calls need a driver and must come before it.
uint32_t TestAsioHost::Release() {
    if (_driver == nullptr) {
        return 0;
    }
    uint32_t count = _driver->Release();
    _driver = nullptr;
    return count;
}

ASIOError TestAsioHost::CreateBuffers(const std::vector<std::pair<bool, int32_t>>& channels,
                                      int32_t frames) {
    if (!giveAsioMessage) {
        _callbacks.asioMessage = nullptr;
    }
    _infos.clear();
    for (const auto& [input, channel] : channels) {
        _infos.push_back(ASIOBufferInfo{input ? ASIOTrue : ASIOFalse, channel, {nullptr, nullptr}});
    }
    // The format of output channel 0 stands for all channels. If the query fails, _sampleBits
    // keeps its former value, 0 at first, which makes the halves empty. With 24 bits, 512 frames
    // give 512 * 3 = 1536 bytes per half.
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOFalse;
    if (_driver->getChannelInfo(&info) == ASE_OK) {
        _sampleBits = info.type == ASIOSTInt16LSB ? 16 : info.type == ASIOSTInt24LSB ? 24 : 32;
    }
    _bytesPerHalf = static_cast<uint32_t>(frames) * (_sampleBits / 8);
    {
        // Done before createBuffers, so a switch that comes early already finds one _outputs entry
        // per info. Messages and rate changes are kept.
        std::lock_guard<std::mutex> guard(_lock);
        _switches.clear();
        _outputs.assign(_infos.size(), {});
    }
    return _driver->createBuffers(_infos.data(), static_cast<int32_t>(_infos.size()), frames,
                                  &_callbacks);
}

uint8_t TestAsioHost::OutputByte(size_t output, size_t switchIndex, uint32_t position) {
    // The sum wraps at 256: output 1, switch 2, position 3 gives 262 + 21 + 61 + 1 = 345, stored
    // as 89.
    return static_cast<uint8_t>(switchIndex * 131 + position * 7 + output * 61 + 1);
}

void TestAsioHost::HandleSwitch(int32_t half, const ASIOTime* time) {
    Switch record{half, {}, {}, {}, 0};
    if (time != nullptr) {
        record.position = time->timeInfo.samplePosition;
        record.time = time->timeInfo.systemTime;
        record.flags = time->timeInfo.flags;
    } else {
        _driver->getSamplePosition(&record.position, &record.time);
    }
    size_t index;
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Read under the same lock as the push below, so it equals the record's place in
        // _switches.
        index = _switches.size();
        size_t output = 0;
        for (size_t i = 0; i < _infos.size(); ++i) {
            const ASIOBufferInfo& info = _infos[i];
            auto* buffer = static_cast<uint8_t*>(info.buffers[half & 1]);
            if (buffer == nullptr) {
                continue;
            }
            if (info.isInput) {
                if (recordInputs) {
                    record.inputs.emplace_back(buffer, buffer + _bytesPerHalf);
                }
            } else {
                for (uint32_t b = 0; b < _bytesPerHalf; ++b) {
                    buffer[b] = OutputByte(output, index, b);
                }
                if (recordInputs) {
                    _outputs[i].emplace_back(buffer, buffer + _bytesPerHalf);
                }
                // Counts outputs with a buffer, while i counts all infos: for input, output,
                // output the pattern numbers are 0 and 1, but the halves land in _outputs[1] and
                // _outputs[2].
                ++output;
            }
        }
        _switches.push_back(std::move(record));
    }
    // The lock is released by now, because a hook that calls Switches or SwitchCount would
    // otherwise lock the non-recursive mutex twice.
    if (onSwitch) {
        onSwitch(half);
    }
}

void TestAsioHost::OnBufferSwitch(int32_t half, ASIOBool direct) {
    if (TestAsioHost* host = s_current.load()) {
        host->HandleSwitch(half, nullptr);
    }
}

ASIOTime* TestAsioHost::OnBufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool direct) {
    if (TestAsioHost* host = s_current.load()) {
        host->HandleSwitch(half, time);
    }
    return nullptr;
}

int32_t TestAsioHost::OnAsioMessage(int32_t selector, int32_t value, void* message, double* opt) {
    TestAsioHost* host = s_current.load();
    if (host == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(host->_lock);
        host->_messages.push_back(selector);
    }
    if (host->onMessage) {
        host->onMessage(selector);
    }
    // Just this selector can get a 1; the others are logged and answered with 0.
    if (selector == kAsioSupportsTimeInfo) {
        return host->supportsTimeInfo ? 1 : 0;
    }
    return 0;
}

void TestAsioHost::OnSampleRateDidChange(ASIOSampleRate rate) {
    if (TestAsioHost* host = s_current.load()) {
        std::lock_guard<std::mutex> guard(host->_lock);
        host->_rateChanges.push_back(rate);
    }
}

void TestAsioHost::ClearMessages() {
    std::lock_guard<std::mutex> guard(_lock);
    _messages.clear();
}

std::vector<double> TestAsioHost::RateChanges() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _rateChanges;
}

std::vector<TestAsioHost::Switch> TestAsioHost::Switches() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _switches;
}

size_t TestAsioHost::SwitchCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _switches.size();
}

std::vector<int32_t> TestAsioHost::Messages() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _messages;
}

size_t TestAsioHost::CountMessages(int32_t selector) const {
    std::lock_guard<std::mutex> guard(_lock);
    return static_cast<size_t>(std::count(_messages.begin(), _messages.end(), selector));
}

std::vector<std::vector<std::vector<uint8_t>>> TestAsioHost::OutputsWritten() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<std::vector<std::vector<uint8_t>>> outputs;
    for (size_t i = 0; i < _infos.size(); ++i) {
        if (!_infos[i].isInput) {
            outputs.push_back(_outputs[i]);
        }
    }
    return outputs;
}
