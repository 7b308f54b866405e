/*
 * Turns the command line into a DemoOptions, or into one error text naming the option at fault.
 * Arguments are read left to right into a local copy, and buffer size and packets per quantum are
 * reconciled only after the last one, so their order doesn't matter. The caller's options are
 * written once, on success.
 */
#include "demo/DemoOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "demo/ModelChoice.h"

namespace demo {
namespace {

// Takes decimal only: strtol stops at the x of "0x10", and the leftover text refuses it. The value
// is written on success alone.
bool ParseInteger(const std::string& text, long low, long high, long* value) {
    // An empty string would otherwise pass as 0, since strtol stops at once on the terminator.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an old error would be
    // taken for a new one.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool ParseSeconds(const std::string& text, double* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", which the finite test turns away. Exponents are fine:
    // "1e2" is 100 seconds.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0 || v > kMaxSeconds)
        return false;
    *value = v;
    return true;
}

// Packets per quantum the driver takes from a buffer size: 64 -> 1, 128 -> 2 ... 2048 -> 6.
int PacketsForBuffer(uint32_t frames) {
    int packets = 1;
    // Each doubling of the limit adds a packet: 512 frames pass 64, 128 and 256 and give 4. The
    // count stops at 6.
    for (uint32_t limit = 64; packets < 6 && frames > limit; limit <<= 1)
        ++packets;
    return packets;
}

} // namespace

// Limits and defaults are written out as text here, so a change to kMaxSeconds or to a default in
// DemoOptions has to be repeated by hand.
std::string DemoUsage() {
    return "usage: kx-demo [options]\n"
           "  --model ID|GROUP   product id (0xA361) or group name (A361, 964E, ...); default "
           "0xA361\n"
           "  --list             list the models and exit\n"
           "  --seconds S        simulated seconds of streaming (0 < S <= 600; default 3)\n"
           "  --ppq N            packets per quantum, 1 to 6 (sets the buffer: 64 << (N - 1) "
           "frames)\n"
           "  --buffer F         ASIO buffer in frames: 64, 128, 256, 512, 1024 or 2048\n"
           "  --capture WHAT     what the device records: sine (default) or counter\n"
           "  --out DIR          folder of the WAV files (default demo-output)\n"
           "  --help             this text\n";
}

// Both pointers must be valid, as neither is checked. When an option is repeated, the last one
// wins.
bool ParseDemoOptions(const std::vector<std::string>& arguments, DemoOptions* options,
                      std::string* error) {
    DemoOptions o;
    bool ppqGiven = false, bufferGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // A new option with a value needs an entry here as well as a branch below. Without the
        // entry it is refused as unknown; without the branch its value is swallowed silently.
        const bool takesValue = name == "--model" || name == "--seconds" || name == "--ppq" ||
                                name == "--buffer" || name == "--out" || name == "--capture";
        // Parsing goes on after --list and --help, so a bad option later in the line still fails.
        if (name == "--list") {
            o.list = true;
            continue;
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (!takesValue) {
            *error = "unknown option '" + name + "'";
            return false;
        }
        if (i + 1 >= arguments.size()) {
            *error = name + " needs a value";
            return false;
        }
        // The next argument is taken as it stands, even if it looks like an option: "--out --list"
        // names a folder "--list".
        const std::string& value = arguments[++i];
        long number = 0;
        if (name == "--model") {
            std::string why;
            o.model = ChooseModel(value, &why);
            if (o.model == nullptr) {
                *error = "--model: " + why;
                return false;
            }
        } else if (name == "--seconds") {
            if (!ParseSeconds(value, &o.seconds)) {
                *error =
                    "--seconds: '" + value + "' is not a number of seconds above 0 and at most 600";
                return false;
            }
        } else if (name == "--ppq") {
            if (!ParseInteger(value, 1, 6, &number)) {
                *error = "--ppq: '" + value + "' is not a whole number from 1 to 6";
                return false;
            }
            o.packetsPerQuantum = static_cast<int>(number);
            ppqGiven = true;
        } else if (name == "--buffer") {
            // A power of two shares no bit with the number below it: 512 & 511 is 0, while 96 & 95
            // is 64 and is refused.
            if (!ParseInteger(value, 64, 2048, &number) || (number & (number - 1)) != 0) {
                *error = "--buffer: '" + value + "' is not one of 64, 128, 256, 512, 1024, 2048";
                return false;
            }
            o.bufferFrames = static_cast<uint32_t>(number);
            bufferGiven = true;
        } else if (name == "--out") {
            if (value.empty()) {
                *error = "--out: an empty folder name";
                return false;
            }
            o.outputFolder = value;
        } else if (name == "--capture") {
            if (value == "sine")
                o.capture = simm::CaptureSource::Sine;
            else if (value == "counter")
                o.capture = simm::CaptureSource::Counter;
            else {
                *error = "--capture: '" + value + "' is neither sine nor counter";
                return false;
            }
        }
    }
    // Giving both is fine if they agree: 512 frames go with 4 packets, but 256 frames mean 3 and
    // clash with --ppq 4.
    if (ppqGiven && bufferGiven && PacketsForBuffer(o.bufferFrames) != o.packetsPerQuantum) {
        *error = "--buffer " + std::to_string(o.bufferFrames) + " streams at " +
                 std::to_string(PacketsForBuffer(o.bufferFrames)) + " packets per quantum, not " +
                 std::to_string(o.packetsPerQuantum) + ": give one of the two";
        return false;
    }
    // Whichever of the two was given fixes the other: 3 packets make 64 << 2 = 256 frames. With
    // neither, both stay 0 and the choice is left to the driver.
    if (ppqGiven && !bufferGiven)
        o.bufferFrames = 64u << (o.packetsPerQuantum - 1);
    if (bufferGiven && !ppqGiven)
        o.packetsPerQuantum = PacketsForBuffer(o.bufferFrames);
    *options = o;
    return true;
}

} // namespace demo
