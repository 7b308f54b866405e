#include "KelmorDevice.h"

#include <cstring>

namespace {

// Whether a reply to id came back whole.
bool ReplyIs(int32_t status, const uint32_t* words, uint32_t bytes, uint32_t id) {
    return status >= 0 && words[0] == bytes && words[1] == id;
}

void FormatDecimal(uint32_t value, char16_t* out, uint32_t capacity) {
    char16_t digits[16];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    uint32_t i = 0;
    while (n > 0 && i + 1 < capacity) {
        out[i++] = digits[--n];
    }
    out[i] = 0;
}

} // namespace

KelmorDevice::KelmorDevice(const ConduixApi* api, const ConduixDeviceInfo& info) : _api(api), _info(info) {
    FormatDecimal(_info.id, _deviceIdText, kDeviceIdTextChars);
    if (_api != nullptr) {
        void* pipe = nullptr;
        if (_api->OpenPipe(_info.id, &pipe) >= 0) {
            _pipe = pipe;
        }
    }
}

KelmorDevice::~KelmorDevice() {
    if (_pipe != nullptr) {
        _api->ClosePipe(_pipe);
    }
}

int32_t KelmorDevice::Send(uint32_t* words, uint32_t bytes) {
    return _api->Message(_pipe, words, words, bytes, nullptr);
}

int32_t KelmorDevice::ReadFormat(uint32_t id, AudioFormat* out) {
    if (_pipe == nullptr) {
        return kConduixNotOffered;
    }
    uint32_t m[5] = {20, id, 0, 0, 0};
    const int32_t status = Send(m, sizeof(m));
    if (!ReplyIs(status, m, sizeof(m), id)) {
        return status < 0 ? status : kConduixFailed;
    }
    out->bitDepth = m[3];
    out->sampleRate = static_cast<float>(m[4]);
    return status;
}

int32_t KelmorDevice::GetAudioFormat(AudioFormat* out) {
    return ReadFormat(IM_AUDIO_GET_FORMAT, out);
}

int32_t KelmorDevice::GetDefaultAudioFormat(AudioFormat* out) {
    return ReadFormat(IM_AUDIO_GET_DEFAULT_FORMAT, out);
}

int32_t KelmorDevice::SetDefaultAudioFormat(const AudioFormat* format) {
    if (_pipe == nullptr) {
        return kConduixNotOffered;
    }
    uint32_t m[5] = {20, IM_AUDIO_SET_DEFAULT_FORMAT, 0, format->bitDepth,
                     static_cast<uint32_t>(format->sampleRate)};
    const int32_t status = Send(m, sizeof(m));
    if (!ReplyIs(status, m, sizeof(m), IM_AUDIO_SET_DEFAULT_FORMAT)) {
        return status < 0 ? status : kConduixFailed;
    }
    return status;
}

int32_t KelmorDevice::GetPPU(uint32_t* packetsPerQuantum) {
    if (_pipe == nullptr) {
        return kConduixNotOffered;
    }
    uint32_t m[4] = {16, IM_AUDIO_GET_PPQ, 0, 0};
    const int32_t status = Send(m, sizeof(m));
    if (!ReplyIs(status, m, sizeof(m), IM_AUDIO_GET_PPQ)) {
        return status < 0 ? status : kConduixFailed;
    }
    *packetsPerQuantum = m[3];
    return status;
}

int32_t KelmorDevice::SetPPU(uint32_t packetsPerQuantum) {
    if (_pipe == nullptr) {
        return kConduixNotOffered;
    }
    // The request has no reply; only the status counts.
    uint32_t m[4] = {16, IM_AUDIO_SET_PPQ, 0, packetsPerQuantum};
    return Send(m, sizeof(m));
}

int32_t KelmorDevice::GetAsioPreferedFormat(int32_t* bits, int32_t* bufferSize) {
    if (_pipe == nullptr) {
        return kConduixNotOffered;
    }
    uint32_t format[5] = {20, IM_ASIO_GET_FORMAT, 0, 0, 0};
    const int32_t formatStatus = Send(format, sizeof(format));
    if (ReplyIs(formatStatus, format, sizeof(format), IM_ASIO_GET_FORMAT)) {
        *bits = static_cast<int32_t>(format[3]);
    }
    uint32_t bounds[6] = {24, IM_ASIO_GET_BUFFER_BOUNDS, 0, 0, 0, 0};
    const int32_t status = Send(bounds, sizeof(bounds));
    if (!ReplyIs(status, bounds, sizeof(bounds), IM_ASIO_GET_BUFFER_BOUNDS)) {
        return status < 0 ? status : kConduixFailed;
    }
    *bufferSize = static_cast<int32_t>(bounds[5]);
    return status;
}

int32_t KelmorDevice::SetAsioPreferedFormat(int32_t bits, int32_t bufferSize) {
    if (_pipe == nullptr) {
        return kConduixNotOffered;
    }
    uint32_t format[5] = {20, IM_ASIO_SET_FORMAT, 0, static_cast<uint32_t>(bits), 0};
    Send(format, sizeof(format));
    uint32_t size[6] = {24, IM_ASIO_SET_PREFERRED_BUFFER_SIZE, 0, 0, 0, static_cast<uint32_t>(bufferSize)};
    const int32_t status = Send(size, sizeof(size));
    if (!ReplyIs(status, size, sizeof(size), IM_ASIO_SET_PREFERRED_BUFFER_SIZE)) {
        return status < 0 ? status : kConduixFailed;
    }
    return status;
}

int32_t KelmorDevice::GetStreamState(uint32_t*) {
    return kConduixNotOffered;
}

int32_t KelmorDevice::GetForceFormat(AudioFormat*) {
    return kConduixNotOffered;
}

int32_t KelmorDevice::GetSRCState(uint32_t*) {
    return kConduixNotOffered;
}

int32_t KelmorDevice::SetForceFormat(const AudioFormat*) {
    return kConduixNotOffered;
}
