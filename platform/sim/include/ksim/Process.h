// Simulated user processes. A thread acts as a process while a SimProcessScope is alive;
// outside one it runs in the system process (id 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksim {

constexpr uint32_t kSystemProcessId = 4;

// A kernel mapping in a process, and where its bytes live: the file (empty for anonymous
// memory) and the offset in it of the mapping's first byte.
struct SimMappingView {
    const void* address;
    size_t size;
    std::string file;
    uint64_t fileOffset;
};

class SimProcess {
public:
    explicit SimProcess(std::string name);
    // The process exits: its pending requests are cancelled, its handles closed, and
    // mappings the kernel left in it are reported.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint32_t Id() const { return id_; }
    const std::string& Name() const { return name_; }
    // Number of kernel mappings currently present in this process.
    size_t MappingCount() const;
    // True when [address, address+size) lies in a mapping made into this process.
    bool IsMapped(const void* address, size_t size) const;
    std::vector<SimMappingView> Mappings() const;

    static SimProcess* Current(); // null in the system process
    static uint32_t CurrentId();

private:
    uint32_t id_;
    std::string name_;
};

class SimProcessScope {
public:
    explicit SimProcessScope(SimProcess& process);
    explicit SimProcessScope(SimProcess* process); // null: the system process
    ~SimProcessScope();
    SimProcessScope(const SimProcessScope&) = delete;
    SimProcessScope& operator=(const SimProcessScope&) = delete;

private:
    SimProcess* previous_;
};

} // namespace ksim
