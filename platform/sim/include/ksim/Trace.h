// Control of the driver tracing sink (silent by default; KX_TRACE=<level> enables it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace ksim {

class SimTrace {
public:
    static void SetLevel(unsigned level); // 0 silences
    static unsigned Level();
};

// While alive, trace lines at or below `level` are recorded here (and not printed).
class SimTraceCapture {
public:
    explicit SimTraceCapture(unsigned level = 5);
    ~SimTraceCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    void Record(std::string line);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    unsigned previousLevel_;
    SimTraceCapture* outer_;
};

} // namespace ksim
