/*
 * Holds UTF-8 text in a KxStringRecord that several strings can share through an atomic reference
 * count. Copying shares an owned record, and a change first moves to a record of its own: Reserve
 * and UpdateLengths copy when the count is above one. A capacity of 0 marks bytes the record does
 * not own, which are neither written nor freed. After bytes are written through MutableBytes,
 * UpdateLengths has to run, as the byte and character counts are stored. Sizes are 32-bit, and a
 * text that would not fit throws, as does a failed allocation.
 */
#include "kxutil/KxString.h"

#include <cstring>
#include <new>

#include "kxutil/KxException.h"

namespace {

constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

// The result is above n: 20 gives 32, 256 gives 1024 and 5000 gives 5001. The largest n is refused
// because n + 1 would wrap to 0, the mark of borrowed bytes.
uint32_t AllocateCapacity(uint32_t n) {
    if (n < 32) {
        return 32;
    }
    if (n < 64) {
        return 64;
    }
    if (n < 128) {
        return 128;
    }
    if (n < 256) {
        return 256;
    }
    if (n < 1024) {
        return 1024;
    }
    if (n == kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    return n + 1;
}

// Leaves slack so that repeated appends reallocate less often: 100 gives 128, 5000 gives 6025 and
// 20000 gives 30241. The sum is taken in 64 bits, so it cannot wrap before the limit is checked.
uint32_t ReserveCapacity(uint32_t wanted) {
    uint64_t need = uint64_t{wanted} + 1;
    uint64_t capacity;
    if (need < 16) {
        capacity = 16;
    } else if (need < 32) {
        capacity = 32;
    } else if (need < 64) {
        capacity = 64;
    } else if (need < 128) {
        capacity = 128;
    } else if (need < 256) {
        capacity = 256;
    } else if (need < 1024) {
        capacity = 1024;
    } else if (need < 10240) {
        capacity = uint64_t{wanted} + 1025;
    } else {
        capacity = uint64_t{wanted} + 10241;
    }
    if (capacity > kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    return static_cast<uint32_t>(capacity);
}

KxStringRecord* NewRecord(uint32_t capacity) {
    char* bytes = new (std::nothrow) char[capacity];
    if (!bytes) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    // Zeroed bytes make a fresh record an ended, empty text, and Reserve relies on them for the
    // zero after its copy.
    std::memset(bytes, 0, capacity);
    auto* record = new (std::nothrow) KxStringRecord{{1}, 0, 0, capacity, bytes};
    if (!record) {
        delete[] bytes;
        throw KX_EXCEPTION_ALLOCATION;
    }
    return record;
}

// Must count exactly what EncodeUnits writes, since the buffer is sized from it: the units 0x41,
// 0xE9 and 0x20AC take 1 + 2 + 3 = 6 bytes.
template <class Unit> uint64_t EncodedLength(const Unit* text) {
    uint64_t bytes = 0;
    for (; *text != 0; ++text) {
        auto unit = static_cast<uint16_t>(*text);
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    return bytes;
}

template <class Unit> void EncodeUnits(const Unit* text, char* out) {
    for (; *text != 0; ++text) {
        auto unit = static_cast<uint16_t>(*text);
        if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            *out++ = static_cast<char>(0xC0 | (unit >> 6));
            *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (unit >> 12));
            *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
}

template <class Unit> void AssignUtf16(KxString& target, const Unit* text) {
    if (!text) {
        target.Allocate(1);
        return;
    }
    uint64_t length = EncodedLength(text);
    if (length >= kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    target.Allocate(static_cast<uint32_t>(length + 1));
    EncodeUnits(text, target.MutableBytes());
    target.UpdateLengths();
}

} // namespace

KxString::KxString(const char16_t* text) {
    AssignUtf16(*this, text);
}

#ifdef _WIN32
KxString::KxString(const wchar_t* text) {
    static_assert(sizeof(wchar_t) == 2);
    AssignUtf16(*this, text);
}
#endif

KxString::KxString(const KxString& other) {
    ShareOrCopy(other);
}

KxString::KxString(KxString&& other) noexcept : _record(other._record) {
    other._record = nullptr;
}

// The delegated constructor has finished by the time Append runs, so if Append throws, the
// destructor still releases the record.
KxString::KxString(const KxString& first, const KxString& second) : KxString(first) {
    Append(second);
}

KxString::~KxString() {
    Release();
}

KxString& KxString::operator=(const KxString& other) {
    if (this != &other) {
        ShareOrCopy(other);
    }
    return *this;
}

KxString& KxString::operator=(KxString&& other) noexcept {
    if (this != &other) {
        Release();
        _record = other._record;
        other._record = nullptr;
    }
    return *this;
}

KxString KxString::FromUtf8(const char* text) {
    KxString result;
    uint64_t length = text ? std::strlen(text) : 0;
    if (length >= kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    result.Allocate(static_cast<uint32_t>(length + 1));
    if (length) {
        std::memcpy(result._record->bytes, text, length);
    }
    result.UpdateLengths();
    return result;
}

// The text must outlive the string, because the record keeps the pointer itself. The const_cast
// holds because capacity 0 keeps the writing methods away from these bytes.
KxString KxString::Borrowed(const char* staticText) {
    const char* text = staticText ? staticText : "";
    KxString result;
    result._record = new (std::nothrow) KxStringRecord{{1}, 0, 0, 0, const_cast<char*>(text)};
    if (!result._record) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    result.UpdateLengths();
    return result;
}

void KxString::Release() {
    if (!_record) {
        return;
    }
    KxStringRecord* record = _record;
    _record = nullptr;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (record->refcount.fetch_sub(1, std::memory_order_acq_rel) < 2) {
        if (record->capacity != 0) {
            delete[] record->bytes;
        }
        delete record;
    }
}

void KxString::ShareOrCopy(const KxString& other) {
    KxStringRecord* source = other._record;
    if (!source) {
        Release();
        return;
    }
    if (source->capacity != 0) {
        if (source != _record) {
            source->refcount.fetch_add(1, std::memory_order_relaxed);
            Release();
            _record = source;
        }
        return;
    }
    // Bytes the source does not own are copied into a record of our own.
    uint32_t length = source->byteLength;
    const char* bytes = source->bytes;
    Allocate(length + 1);
    std::memcpy(_record->bytes, bytes, length);
    UpdateLengths();
}

bool KxString::Allocate(uint32_t n) {
    uint32_t capacity = AllocateCapacity(n);
    // Built before the old record is released, so a throw leaves the string as it was.
    KxStringRecord* fresh = NewRecord(capacity);
    Release();
    _record = fresh;
    return true;
}

bool KxString::Reserve(uint32_t n) {
    if (!_record) {
        return Allocate(n);
    }
    // Taking the larger of the two keeps a small n from cutting the text.
    uint32_t wanted = n > _record->byteLength ? n : _record->byteLength;
    if (wanted == kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    // Room alone is not enough: a record shared with other strings is copied too, so that writing
    // afterwards leaves them unchanged.
    if (_record->capacity != 0 && wanted + 1 <= _record->capacity &&
        _record->refcount.load(std::memory_order_acquire) == 1) {
        return true;
    }
    KxStringRecord* fresh = NewRecord(ReserveCapacity(wanted));
    fresh->byteLength = _record->byteLength;
    fresh->charCount = _record->charCount;
    std::memcpy(fresh->bytes, _record->bytes, _record->byteLength);
    Release();
    _record = fresh;
    return true;
}

void KxString::UpdateLengths() {
    if (!_record) {
        return;
    }
    if (_record->refcount.load(std::memory_order_acquire) > 1) {
        // A shared record is never written: this string counts a copy of its own.
        const char* bytes = _record->bytes;
        size_t length = _record->capacity != 0 ? strnlen(bytes, _record->capacity) : std::strlen(bytes);
        if (length >= kMaxLength) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        KxStringRecord* fresh = NewRecord(AllocateCapacity(static_cast<uint32_t>(length + 1)));
        std::memcpy(fresh->bytes, bytes, length);
        Release();
        _record = fresh;
    }
    if (_record->capacity != 0) {
        // Bytes written directly may lack their zero: the record ends them.
        size_t length = strnlen(_record->bytes, _record->capacity);
        // With capacity 32 and no zero in the 32 bytes, the last byte gives way and the length is
        // 31.
        if (length == _record->capacity) {
            length = _record->capacity - 1;
            _record->bytes[length] = 0;
        }
        _record->byteLength = static_cast<uint32_t>(length);
    } else {
        _record->byteLength = static_cast<uint32_t>(std::strlen(_record->bytes));
    }
    _record->charCount = CountUtf8Chars(_record->bytes);
}

// Null unless this string is the sole user of an owned record; Allocate or Reserve provides one.
char* KxString::MutableBytes() {
    if (!_record || _record->capacity == 0 ||
        _record->refcount.load(std::memory_order_acquire) != 1) {
        return nullptr;
    }
    return _record->bytes;
}

void KxString::AppendBytes(const char* bytes, uint32_t count) {
    // Text that lies in our own record stays alive until it is copied.
    KxString keepAlive;
    // The range takes in the ending zero, so an empty tail counts too. Sharing an owned record
    // lifts its count to at least 2, which makes Reserve build a new one while the old bytes stay
    // readable for the copy.
    if (_record && bytes >= _record->bytes && bytes < _record->bytes + _record->byteLength + 1) {
        keepAlive = *this;
    }
    uint64_t total = uint64_t{ByteLength()} + count + 1;
    if (total >= kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    Reserve(static_cast<uint32_t>(total));
    // Read after Reserve, which may have put a new record in place. With 5 bytes held and 3
    // appended, total is 9 and the new bytes start at offset 5.
    uint32_t end = _record->byteLength;
    std::memcpy(_record->bytes + end, bytes, count);
    _record->bytes[end + count] = 0;
    UpdateLengths();
}

void KxString::Append(const char* text) {
    if (!text) {
        text = "";
    }
    size_t length = std::strlen(text);
    if (length >= kMaxLength) {
        throw KX_EXCEPTION_ALLOCATION;
    }
    AppendBytes(text, static_cast<uint32_t>(length));
}

void KxString::Append(const KxString& text) {
    AppendBytes(text.Text(), text.ByteLength());
}

KxString& KxString::AppendPathSeparator() {
    Append("\\");
    return *this;
}

// Walks from the start, as characters vary in byte length, so the cost grows with index. An index
// past the end gives 0.
uint16_t KxString::CharAt(uint32_t index) const {
    if (!_record || !_record->bytes) {
        return 0;
    }
    const char* p = _record->bytes;
    for (uint32_t i = 0; *p != 0; ++i) {
        uint32_t length = 0;
        uint16_t value = DecodeUtf8Char(p, &length);
        if (length == 0) {
            return 0;
        }
        if (i == index) {
            return value;
        }
        p += length;
    }
    return 0;
}

// Orders by decoded character value, with no case folding, and a text that ends first is the
// smaller: for "ab" and "abc" the third round has va 0 and vb 'c', giving -1.
int32_t KxString::Compare(const KxString& a, const KxString& b) {
    const char* pa = a.Text();
    const char* pb = b.Text();
    if (*pa == 0) {
        return *pb == 0 ? 0 : -1;
    }
    if (*pb == 0) {
        return 1;
    }
    for (;;) {
        uint32_t la = 0;
        uint32_t lb = 0;
        uint16_t va = *pa ? DecodeUtf8Char(pa, &la) : 0;
        uint16_t vb = *pb ? DecodeUtf8Char(pb, &lb) : 0;
        if (va == 0) {
            return vb != 0 ? -1 : 0;
        }
        if (vb == 0) {
            return 1;
        }
        if (va != vb) {
            return va < vb ? -1 : 1;
        }
        pa += la;
        pb += lb;
    }
}

// Both counts being 3 means three one-byte characters, so the three indexes below lie within the
// text: "C:\" passes, "C:" and "C:\x" do not.
bool IsDriveRoot(const KxString& path) {
    if (path.CharCount() != 3 || path.ByteLength() != 3) {
        return false;
    }
    const char* text = path.Text();
    char letter = text[0];
    bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return isLetter && text[1] == ':' && text[2] == '\\';
}
