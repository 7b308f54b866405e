/*
 * Runs the demo as two sessions, one after the other, and gathers what they yield in one
 * DemoResult. The main session streams with the user's options, and its samples are then written
 * as two WAV files. Only if no step failed does MeasureLatency open a second session on the same
 * model. Errors of the main part go into the result's error and make the run fail, while those of
 * the measurement only explain why there is no figure.
 */
#include "demo/DemoRun.h"

#include <filesystem>
#include <system_error>

#include "demo/RoundTrip.h"
#include "demo/WavWriter.h"
#include "simmachine/usb/DeviceLayouts.h"

namespace demo {
namespace {

// Both sessions start from this, so they share model, buffer and packet settings. Fields not set
// here, such as sampleRate and bits, keep the SessionConfig defaults.
SessionConfig ConfigFor(const DemoOptions& options, const ModelRecord& record) {
    SessionConfig config;
    config.productId = record.productId;
    config.packetsPerQuantum = options.packetsPerQuantum;
    config.bufferFrames = options.bufferFrames;
    config.capture = options.capture;
    return config;
}

bool WriteFile(const std::string& folder, const char* name, const WavFormat& format,
               const std::vector<std::vector<int32_t>>& channels, DemoResult* result) {
    const std::string path = (std::filesystem::path(folder) / name).string();
    std::string error;
    if (!WriteWavFile(path, format, channels, &error)) {
        result->error = error;
        return false;
    }
    // Listed only once written, so the report names no file that failed. Channel 0 stands for all,
    // as WriteWavFile refuses channels of unequal length.
    result->files.push_back(WrittenFile{path, format.channels, format.bitsPerSample,
                                        format.sampleRate,
                                        channels.empty() ? 0 : channels[0].size()});
    return true;
}

void MeasureLatency(const DemoOptions& options, const ModelRecord& record, DemoResult* result) {
    SessionConfig config = ConfigFor(options, record);
    // The search takes the first loud sample on input 0 for the impulse, so a sine or counter
    // signal must not be there.
    config.capture = simm::CaptureSource::Silence;
    AsioSession session(config);
    std::string error;
    if (!session.Begin(&error)) {
        result->roundTripNote = error;
        return;
    }
    result->deviceLoopFrames = HardwareLoopFrames(record, static_cast<float>(config.sampleRate));
    const RoundTrip trip =
        MeasureRoundTrip(session, result->deviceLoopFrames, kRoundTripSeconds, &error);
    if (trip.found) {
        result->roundTripMeasured = true;
        result->roundTripFrames = trip.Frames();
    } else {
        // An empty error means the session ran but time was up. The text repeats kRoundTripSeconds
        // and must change with it.
        result->roundTripNote =
            error.empty() ? "the impulse did not come back within 1.5 s" : error;
    }
    // The measurement leaves the session running. Its figures are already stored, so the outcome
    // of the stop is not looked at.
    session.Stop(nullptr);
}

} // namespace

DemoResult RunDemo(const DemoOptions& options, const std::function<void(double)>& progress) {
    DemoResult result;
    const ModelRecord* record = options.model ? options.model : FindModelRecord(kDefaultProductId);
    result.modelName = ModelClassName(record->modelClass);
    result.productId = record->productId;
    if (auto layout = simm::LayoutForProduct(record->productId))
        result.highSpeed = layout->highSpeed;

    // With an error_code the call reports failure without a filesystem exception. A folder that
    // already exists leaves the code clear, so the code is tested, not the return value.
    std::error_code made;
    std::filesystem::create_directories(options.outputFolder, made);
    if (made) {
        result.error = "cannot create the folder " + options.outputFolder + ": " + made.message();
        return result;
    }

    std::vector<std::vector<int32_t>> rendered, recorded;
    SessionConfig config = ConfigFor(options, *record);
    {
        // The block ends this session before MeasureLatency creates its own; the samples are kept
        // in vectors declared outside it.
        AsioSession session(config);
        std::string error;
        const bool started = session.Begin(&error) && session.Start(&error);
        result.facts = session.Facts();
        if (started) {
            result.reported = session.Latency();
            session.Run(options.seconds, progress);
            // Set only after a start that worked, so the report shows "none" for a run that never
            // streamed.
            result.seconds = options.seconds;
            if (!session.Stop(&error))
                result.error = error;
        } else {
            result.error = error;
        }
        result.counts = session.Counts();
        if (session.Driver() != nullptr) {
            rendered = session.Usb().Rendered();
            recorded = session.HostInput();
        }
    }
    // What there is, even after a failed step: the files then hold no frames.
    const SessionFacts& f = result.facts;
    if (f.renderChannels != 0) {
        // After a failed start the vectors may be empty. Resizing gives one empty channel per
        // format channel, which BuildWav accepts as a file of 0 frames.
        rendered.resize(f.renderChannels);
        recorded.resize(f.captureChannels);
        if (!WriteFile(options.outputFolder, kDeviceWavName,
                       WavFormat{static_cast<uint16_t>(f.renderChannels),
                                 static_cast<uint32_t>(f.deviceRate),
                                 static_cast<uint16_t>(f.deviceBits)},
                       rendered, &result) ||
            !WriteFile(options.outputFolder, kHostWavName,
                       WavFormat{static_cast<uint16_t>(f.captureChannels), config.sampleRate,
                                 static_cast<uint16_t>(config.bits)},
                       recorded, &result))
            return result;
    }
    if (!result.error.empty()) {
        result.roundTripNote = "not run after the failed step";
        return result;
    }
    MeasureLatency(options, *record, &result);
    return result;
}

} // namespace demo
