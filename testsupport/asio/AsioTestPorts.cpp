#include "AsioTestPorts.h"

#include <stdexcept>

std::string FakeAsioHostProcess::ExecutableName() {
    if (nameThrows) {
        throw std::bad_alloc();
    }
    return executableName;
}

void FakeAsioHostProcess::Trace(const char* line) {
    if (traceThrows) {
        throw std::bad_alloc();
    }
    std::lock_guard<std::mutex> guard(_lock);
    _lines.emplace_back(line);
}

std::vector<std::string> FakeAsioHostProcess::Lines() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _lines;
}

bool ThrowingAsioOpener::Open(void** pipe) {
    throw std::runtime_error("open");
}
