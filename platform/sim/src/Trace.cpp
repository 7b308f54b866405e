// The tracing sink: silent unless KX_TRACE or SimTrace::SetLevel enables it.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "SimInternal.h"
#include "ksim/Trace.h"

namespace ksim {
namespace {

std::atomic<unsigned>& TraceLevel() {
    static std::atomic<unsigned> level{[] {
        const char* env = getenv("KX_TRACE");
        if (!env || !*env)
            return 0u;
        unsigned v = static_cast<unsigned>(strtoul(env, nullptr, 10));
        return v ? v : static_cast<unsigned>(TRACE_LEVEL_VERBOSE);
    }()};
    return level;
}
std::mutex& CaptureMutex() {
    static std::mutex m;
    return m;
}
SimTraceCapture*& InnermostCapture() {
    static SimTraceCapture* capture = nullptr;
    return capture;
}

} // namespace

void SimTrace::SetLevel(unsigned level) { TraceLevel() = level; }
unsigned SimTrace::Level() { return TraceLevel(); }

SimTraceCapture::SimTraceCapture(unsigned level) : previousLevel_(SimTrace::Level()) {
    std::lock_guard<std::mutex> lock(CaptureMutex());
    outer_ = InnermostCapture();
    InnermostCapture() = this;
    SimTrace::SetLevel(level);
}

SimTraceCapture::~SimTraceCapture() {
    std::lock_guard<std::mutex> lock(CaptureMutex());
    InnermostCapture() = outer_;
    SimTrace::SetLevel(previousLevel_);
}

void SimTraceCapture::Record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<std::string> SimTraceCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool SimTraceCapture::Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace ksim

using namespace ksim;

KPLAT_API void KplatTraceInit(PDRIVER_OBJECT, PCUNICODE_STRING) {}
KPLAT_API void KplatTraceCleanup(PDRIVER_OBJECT) {}

KPLAT_API BOOLEAN KplatTraceEnabled(ULONG level) { return level != 0 && level <= SimTrace::Level(); }

KPLAT_API void KplatTraceWrite(ULONG level, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = std::string(function) + ": " + detail::FormatV(format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> lock(CaptureMutex());
        if (SimTraceCapture* capture = InnermostCapture()) {
            capture->Record(std::move(line));
            return;
        }
    }
    fprintf(stderr, "[kx %lu] %s\n", static_cast<unsigned long>(level), line.c_str());
}
