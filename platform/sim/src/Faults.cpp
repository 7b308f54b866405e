// Fault injection at allocation and creation sites.
#include <mutex>

#include "ksim/Faults.h"

namespace ksim {
namespace {

struct FaultState {
    std::mutex mutex;
    std::vector<std::string> sites;
    uint64_t sitesDropped = 0;
    bool nthArmed = false;
    uint64_t nth = 0;
    std::string nthFilter;
    uint64_t nthSeen = 0;
    std::vector<std::string> always;
    uint64_t injected = 0;
};

FaultState& State() {
    static FaultState* state = new FaultState;
    return *state;
}

bool Matches(const std::string& site, const std::string& filter) {
    return filter.empty() || site.find(filter) != std::string::npos;
}

constexpr size_t kMaxRecordedSites = 1 << 20;

} // namespace

void SimFaults::Reset() {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sites.clear();
    s.sitesDropped = 0;
    s.nthArmed = false;
    s.nthSeen = 0;
    s.always.clear();
    s.injected = 0;
}

void SimFaults::FailNth(uint64_t n, const std::string& filter) {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nthArmed = true;
    s.nth = n;
    s.nthFilter = filter;
    s.nthSeen = 0;
}

void SimFaults::FailMatching(const std::string& filter) {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.always.push_back(filter);
}

uint64_t SimFaults::Calls(const std::string& filter) {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    uint64_t n = 0;
    for (const auto& site : s.sites)
        n += Matches(site, filter);
    return n + (filter.empty() ? s.sitesDropped : 0);
}

std::vector<std::string> SimFaults::Sites() {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sites;
}

uint64_t SimFaults::Injected() {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.injected;
}

bool SimFaults::ShouldFail(const char* siteName) {
    FaultState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string site(siteName);
    if (s.sites.size() < kMaxRecordedSites)
        s.sites.push_back(site);
    else
        ++s.sitesDropped;
    bool fail = false;
    if (s.nthArmed && Matches(site, s.nthFilter)) {
        if (s.nthSeen++ == s.nth) {
            fail = true;
            s.nthArmed = false;
        }
    }
    for (const auto& filter : s.always)
        fail = fail || Matches(site, filter);
    s.injected += fail;
    return fail;
}

} // namespace ksim
