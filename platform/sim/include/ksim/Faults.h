// Fault injection for allocations and framework object creations. Each such call
// passes a site name (the API's name, e.g. "ExAllocatePool2", "WdfIoQueueCreate").
// A filter matches a site when it is a substring of the site's name ("" matches all).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksim {

class SimFaults {
public:
    // Forgets every rule and every counted call.
    static void Reset();
    // The call with index n (0-based) among the calls matching filter, counted from now, fails.
    static void FailNth(uint64_t n, const std::string& filter = "");
    // Every call matching filter fails until Reset.
    static void FailMatching(const std::string& filter);
    // Calls counted since Reset that match filter.
    static uint64_t Calls(const std::string& filter = "");
    // Sites of the calls since Reset, in call order.
    static std::vector<std::string> Sites();
    // Faults injected since Reset.
    static uint64_t Injected();
    // Called by the simulation at each site; true when this call must fail.
    static bool ShouldFail(const char* site);
};

} // namespace ksim
