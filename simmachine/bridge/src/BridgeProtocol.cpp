#include "kxbridge/BridgeProtocol.h"

#include <cstdio>
#include <cstring>

namespace kxbridge {

namespace {

// Reads numbers and strings from a body; every read is checked against its end.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}

    bool U16(uint16_t* v) { return Raw(v, sizeof(*v)); }
    bool U32(uint32_t* v) { return Raw(v, sizeof(*v)); }
    bool U64(uint64_t* v) { return Raw(v, sizeof(*v)); }
    bool Bytes(std::vector<uint8_t>* out, uint32_t limit) {
        uint32_t n = 0;
        if (!U32(&n) || n > limit || n > Left())
            return false;
        out->assign(_data + _at, _data + _at + n);
        _at += n;
        return true;
    }
    bool Str8(std::string* out) {
        uint32_t n = 0;
        if (!U32(&n) || n > Left())
            return false;
        out->assign(reinterpret_cast<const char*>(_data + _at), n);
        _at += n;
        return true;
    }
    bool Str16(std::u16string* out) {
        uint32_t n = 0;
        if (!U32(&n) || n > Left() / 2)
            return false;
        out->resize(n);
        if (n != 0)
            std::memcpy(out->data(), _data + _at, size_t{n} * 2);
        _at += size_t{n} * 2;
        return true;
    }
    bool Device(DeviceEntry* d) {
        return U32(&d->number) && U16(&d->vendorId) && U16(&d->productId) &&
               U32(&d->usbDevInst) && U32(&d->functionDevInst) && U32(&d->parentDevInst) &&
               Str16(&d->hardwareIds) && Str16(&d->description) && Str16(&d->usbPath) &&
               Str16(&d->functionPath);
    }
    size_t Left() const { return _size - _at; }
    bool AtEnd() const { return _at == _size; }

  private:
    bool Raw(void* v, size_t n) {
        if (Left() < n)
            return false;
        std::memcpy(v, _data + _at, n);
        _at += n;
        return true;
    }
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

bool Fail(std::string* error, const char* why) {
    if (error != nullptr)
        *error = why;
    return false;
}

} // namespace

FrameWriter::FrameWriter(uint32_t type, uint32_t tag) {
    U32(0);
    U32(type);
    U32(tag);
}

FrameWriter& FrameWriter::U16(uint16_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    _bytes.insert(_bytes.end(), p, p + sizeof(v));
    return *this;
}

FrameWriter& FrameWriter::U32(uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    _bytes.insert(_bytes.end(), p, p + sizeof(v));
    return *this;
}

FrameWriter& FrameWriter::U64(uint64_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    _bytes.insert(_bytes.end(), p, p + sizeof(v));
    return *this;
}

FrameWriter& FrameWriter::Bytes(const void* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    const auto* p = static_cast<const uint8_t*>(data);
    if (size != 0)
        _bytes.insert(_bytes.end(), p, p + size);
    return *this;
}

FrameWriter& FrameWriter::Str8(const std::string& s) { return Bytes(s.data(), s.size()); }

FrameWriter& FrameWriter::Str16(const std::u16string& s) {
    U32(static_cast<uint32_t>(s.size()));
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    _bytes.insert(_bytes.end(), p, p + s.size() * 2);
    return *this;
}

FrameWriter& FrameWriter::Device(const DeviceEntry& d) {
    return U32(d.number)
        .U16(d.vendorId)
        .U16(d.productId)
        .U32(d.usbDevInst)
        .U32(d.functionDevInst)
        .U32(d.parentDevInst)
        .Str16(d.hardwareIds)
        .Str16(d.description)
        .Str16(d.usbPath)
        .Str16(d.functionPath);
}

std::vector<uint8_t> FrameWriter::Finish() {
    const uint32_t body = static_cast<uint32_t>(_bytes.size() - 4);
    std::memcpy(_bytes.data(), &body, sizeof(body));
    return std::move(_bytes);
}

bool FrameSplitter::Append(const uint8_t* data, size_t size) {
    if (_broken)
        return false;
    if (_start != 0 && _start == _pending.size()) {
        _pending.clear();
        _start = 0;
    }
    _pending.insert(_pending.end(), data, data + size);
    // Checks the length of the next frame as soon as it is there.
    size_t at = _start;
    while (_pending.size() - at >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, _pending.data() + at, sizeof(length));
        if (length < 8 || length > kMaxFrameBody) {
            _broken = true;
            return false;
        }
        if (_pending.size() - at - 4 < length)
            break;
        at += 4 + length;
    }
    return true;
}

bool FrameSplitter::Next(std::vector<uint8_t>* body) {
    if (_broken || _pending.size() - _start < 4)
        return false;
    uint32_t length = 0;
    std::memcpy(&length, _pending.data() + _start, sizeof(length));
    if (_pending.size() - _start - 4 < length)
        return false;
    body->assign(_pending.begin() + static_cast<ptrdiff_t>(_start + 4),
                 _pending.begin() + static_cast<ptrdiff_t>(_start + 4 + length));
    _start += 4 + length;
    if (_start > (1u << 16) && _start * 2 > _pending.size()) {
        _pending.erase(_pending.begin(), _pending.begin() + static_cast<ptrdiff_t>(_start));
        _start = 0;
    }
    return true;
}

bool ParseClientMessage(const uint8_t* body, size_t size, ClientMessage* out, std::string* error) {
    Reader r(body, size);
    uint32_t type = 0;
    if (!r.U32(&type) || !r.U32(&out->tag))
        return Fail(error, "short header");
    bool ok = false;
    switch (static_cast<MessageType>(type)) {
    case MessageType::List:
    case MessageType::Mappings:
        ok = true;
        break;
    case MessageType::Open:
        ok = r.Str16(&out->path);
        break;
    case MessageType::Ioctl:
        ok = r.U32(&out->handle) && r.U32(&out->code) && r.U32(&out->outputLength) &&
             out->outputLength <= kMaxIoLength && r.Bytes(&out->input, kMaxIoLength);
        break;
    case MessageType::Cancel:
        ok = r.U32(&out->target);
        break;
    case MessageType::Close:
        ok = r.U32(&out->handle);
        break;
    case MessageType::Control:
        ok = r.Str8(&out->command);
        break;
    default:
        return Fail(error, "unknown request type");
    }
    if (!ok)
        return Fail(error, "malformed payload");
    if (!r.AtEnd())
        return Fail(error, "bytes after the payload");
    out->type = static_cast<MessageType>(type);
    return true;
}

bool ParseServerMessage(const uint8_t* body, size_t size, ServerMessage* out, std::string* error) {
    Reader r(body, size);
    if (!r.U32(&out->type) || !r.U32(&out->tag))
        return Fail(error, "short header");
    bool ok = false;
    uint32_t n = 0;
    switch (static_cast<MessageType>(out->type & ~kReplyBit)) {
    case MessageType::List:
        ok = r.U32(&n);
        for (uint32_t i = 0; ok && i < n; ++i) {
            DeviceEntry d;
            ok = r.Device(&d);
            out->devices.push_back(std::move(d));
        }
        break;
    case MessageType::Open:
        ok = r.U32(&out->status) && r.U32(&out->handle);
        break;
    case MessageType::Ioctl:
        ok = r.U32(&out->status) && r.U32(&out->information) &&
             r.Bytes(&out->output, kMaxIoLength);
        break;
    case MessageType::Close:
        ok = r.U32(&out->status);
        break;
    case MessageType::Mappings:
        ok = r.U32(&n);
        for (uint32_t i = 0; ok && i < n; ++i) {
            MappingEntry m;
            ok = r.U64(&m.address) && r.U64(&m.size) && r.U64(&m.fileOffset) && r.Str8(&m.file);
            out->mappings.push_back(std::move(m));
        }
        break;
    case MessageType::Control:
        ok = r.U32(&out->status) && r.Str8(&out->text);
        break;
    case MessageType::Notify: {
        DeviceEntry d;
        ok = r.U32(&out->event) && r.Device(&d);
        out->devices.push_back(std::move(d));
        break;
    }
    default:
        return Fail(error, "unknown message type");
    }
    if (!ok)
        return Fail(error, "malformed payload");
    if (!r.AtEnd())
        return Fail(error, "bytes after the payload");
    return true;
}

std::string HexText(const void* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<const uint8_t*>(data)[i]);
        text += digits;
    }
    return text;
}

} // namespace kxbridge
