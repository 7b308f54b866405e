/*
 * Backs the driver's host, registry, dump and launcher ports with in-memory state that a test sets
 * up first and inspects afterwards. The driver calls the port overrides, which record what they
 * were given, and the test reads copies back through the const getters. A mutex in each of the
 * host, registry and dump fakes lets driver threads and the test overlap, while the public flags
 * and the launcher's list are plain members for use when no such call is running.
 */
#include "AsioTestPorts.h"

#include <stdexcept>

std::string FakeAsioHostProcess::ExecutableName() {
    if (nameThrows) {
        throw std::bad_alloc();
    }
    return executableName;
}

void FakeAsioHostProcess::Trace(const char* line) {
    // A throwing trace leaves no line behind, since the throw comes before the append.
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

const ConduixApi* ThrowingAsioLibrary::Load() {
    throw std::runtime_error("load");
}

void FakeAsioRegistry::Set(const std::u16string& key, const std::u16string& name, uint32_t value) {
    std::lock_guard<std::mutex> guard(_lock);
    _values[key + u"|" + name] = value;
}

bool FakeAsioRegistry::ReadDword(const std::u16string& keyPath, const char16_t* valueName,
                                 uint32_t* value) {
    std::lock_guard<std::mutex> guard(_lock);
    const std::u16string id = keyPath + u"|" + valueName;
    // Recorded before the lookup, so Reads() also shows values that were asked for but not set; on
    // such a miss *value keeps what the caller had in it.
    _reads.push_back(id);
    auto it = _values.find(id);
    if (it == _values.end()) {
        return false;
    }
    *value = it->second;
    return true;
}

std::vector<std::u16string> FakeAsioRegistry::Reads() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _reads;
}

void* MemoryDumpFiles::Open(const char* path) {
    std::lock_guard<std::mutex> guard(_lock);
    if (refuse) {
        return nullptr;
    }
    // Reopening a path adds a second File instead of truncating the first. The unique_ptr keeps
    // the returned handle valid when the vector grows.
    _files.push_back(std::make_unique<File>());
    _files.back()->path = path;
    return _files.back().get();
}

void MemoryDumpFiles::Write(void* file, const void* data, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(_lock);
    auto* f = static_cast<File*>(file);
    const auto* p = static_cast<const uint8_t*>(data);
    f->bytes.insert(f->bytes.end(), p, p + bytes);
}

void MemoryDumpFiles::Close(void* file) {
    std::lock_guard<std::mutex> guard(_lock);
    static_cast<File*>(file)->open = false;
}

std::vector<uint8_t> MemoryDumpFiles::Contents(const std::string& path) const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<uint8_t> bytes;
    for (const auto& f : _files) {
        if (f->path == path) {
            // Files of one path are joined in the order they were opened: "ab" and then "c" reads
            // back as "abc".
            bytes.insert(bytes.end(), f->bytes.begin(), f->bytes.end());
        }
    }
    return bytes;
}

bool MemoryDumpFiles::IsOpen(const std::string& path) const {
    std::lock_guard<std::mutex> guard(_lock);
    for (const auto& f : _files) {
        if (f->path == path && f->open) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> MemoryDumpFiles::Paths() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<std::string> paths;
    for (const auto& f : _files) {
        paths.push_back(f->path);
    }
    return paths;
}

bool RecordingAsioLauncher::RunRundll32(const std::u16string& commandLine) {
    commandLines.push_back(commandLine);
    return !fails;
}
