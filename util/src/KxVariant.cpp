/*
 * Holds one value of a changing kind: scalars sit in the payload itself, while strings, arrays,
 * dictionaries and buffers are heap objects that the variant owns through a pointer. _kind tells
 * which payload member is valid, so the setters go through SetNull, which frees the old object,
 * before they store a new value and its kind. Copying builds new objects, and moving hands over
 * the pointer. Reading with the wrong kind or a bad index gives an empty or null value, not an
 * error.
 */
#include "kxutil/KxVariant.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace {

// Each indexing operation has its own shared null variant.
KxVariant& SharedNullForIndex() {
    static KxVariant instance;
    return instance;
}

KxVariant& SharedNullForKey() {
    static KxVariant instance;
    return instance;
}

KxVariant& SharedNullForText() {
    static KxVariant instance;
    return instance;
}

template <class T> KxString IntegerText(T value) {
    char text[32];
    // The longest result is 20 characters, as in -9223372036854775808; to_chars writes no ending
    // zero, so one byte is kept back for it.
    auto result = std::to_chars(text, text + sizeof(text) - 1, value);
    *result.ptr = 0;
    return KxString::FromUtf8(text);
}

} // namespace

// The payload is taken as it stands, so the source must turn null or both would delete the same
// object.
KxVariant::KxVariant(KxVariant&& other) noexcept : _kind(other._kind), _payload(other._payload) {
    other._kind = Kind::Null;
    other._payload.raw = 0;
}

KxVariant& KxVariant::operator=(const KxVariant& other) {
    if (this != &other) {
        // The source may live inside this variant's own tree.
        KxVariant copy(other);
        *this = static_cast<KxVariant&&>(copy);
    }
    return *this;
}

KxVariant& KxVariant::operator=(KxVariant&& other) noexcept {
    if (this != &other) {
        // other may sit inside this variant's own array or dictionary, as in v = std::move(v[0]),
        // so its content is taken out before Release deletes that tree.
        Kind kind = other._kind;
        Payload payload = other._payload;
        other._kind = Kind::Null;
        other._payload.raw = 0;
        Release();
        _kind = kind;
        _payload = payload;
    }
    return *this;
}

bool KxVariant::IsNull() const {
    return _kind == Kind::Null || (_kind == Kind::String && !_payload.string);
}

// Leaves _kind as it was, so a caller has to set it next. The zeroed payload makes a second
// Release harmless, as deleting null does nothing.
void KxVariant::Release() {
    switch (_kind) {
    case Kind::String:
        delete _payload.string;
        break;
    case Kind::Array:
        delete _payload.array;
        break;
    case Kind::Dictionary:
        delete _payload.dictionary;
        break;
    case Kind::Buffer:
        delete _payload.buffer;
        break;
    default:
        break;
    }
    _payload.raw = 0;
}

void KxVariant::CopyFrom(const KxVariant& source) {
    if (&source == this) {
        return;
    }
    bool ownsObject = (_kind == Kind::String || _kind == Kind::Array || _kind == Kind::Dictionary ||
                       _kind == Kind::Buffer) &&
                      _payload.raw != 0;
    // Overwriting an owned pointer would leak its object, so that case goes through the
    // assignment, which copies first and then frees the old object.
    if (ownsObject) {
        *this = source;
        return;
    }
    // Null until the new object exists, so a throwing allocation leaves a valid variant.
    _kind = Kind::Null;
    _payload.raw = 0;
    switch (source._kind) {
    case Kind::String:
        _payload.string =
            source._payload.string ? new KxString(*source._payload.string) : new KxString();
        break;
    case Kind::Array:
        _payload.array = source._payload.array ? new Array(*source._payload.array) : new Array();
        break;
    case Kind::Dictionary: {
        auto* dictionary = new Dictionary();
        // Set early, so that the variant already owns the dictionary while entries are copied in.
        _kind = Kind::Dictionary;
        _payload.dictionary = dictionary;
        if (source._payload.dictionary) {
            const Dictionary& from = *source._payload.dictionary;
            for (auto* node = from.First(); node; node = Dictionary::Next(node)) {
                dictionary->FindOrInsert(node->key, node->value);
            }
        }
        return;
    }
    case Kind::Buffer:
        _payload.buffer =
            source._payload.buffer ? new KxBuffer(*source._payload.buffer) : new KxBuffer();
        break;
    default:
        _payload = source._payload;
        break;
    }
    _kind = source._kind;
}

void KxVariant::SetNull() {
    Release();
    _kind = Kind::Null;
}

void KxVariant::SetInt8(int8_t value) {
    SetNull();
    _payload.i8 = value;
    _kind = Kind::Int8;
}

void KxVariant::SetUInt8(uint8_t value) {
    SetNull();
    _payload.u8 = value;
    _kind = Kind::UInt8;
}

void KxVariant::SetInt32(int32_t value) {
    SetNull();
    _payload.i32 = value;
    _kind = Kind::Int32;
}

void KxVariant::SetUInt32(uint32_t value) {
    SetNull();
    _payload.u32 = value;
    _kind = Kind::UInt32;
}

void KxVariant::SetInt64(int64_t value) {
    SetNull();
    _payload.i64 = value;
    _kind = Kind::Int64;
}

void KxVariant::SetUInt64(uint64_t value) {
    SetNull();
    _payload.u64 = value;
    _kind = Kind::UInt64;
}

void KxVariant::SetFloat32(float value) {
    SetNull();
    _payload.f32 = value;
    _kind = Kind::Float32;
}

void KxVariant::SetBool(bool value) {
    SetNull();
    _payload.boolean = value ? 1 : 0;
    _kind = Kind::Bool;
}

void KxVariant::SetString(const KxString& value) {
    // Copied before SetNull, since value may be this variant's own string; a throw here also
    // leaves the old value in place.
    auto* string = new KxString(value);
    SetNull();
    _payload.string = string;
    _kind = Kind::String;
}

void KxVariant::MakeArray() {
    auto* array = new Array();
    // An array without its store is caught before the old value is given up.
    if (!array->HasStore()) {
        delete array;
        throw KX_EXCEPTION_ALLOCATION;
    }
    SetNull();
    _payload.array = array;
    _kind = Kind::Array;
}

void KxVariant::MakeDictionary() {
    auto* dictionary = new Dictionary();
    SetNull();
    _payload.dictionary = dictionary;
    _kind = Kind::Dictionary;
}

void KxVariant::MakeBuffer() {
    auto* buffer = new KxBuffer();
    SetNull();
    _payload.buffer = buffer;
    _kind = Kind::Buffer;
}

KxString KxVariant::AsString() const {
    if (_kind == Kind::String && _payload.string) {
        return *_payload.string;
    }
    return KxString();
}

KxVariant& KxVariant::operator[](uint32_t index) {
    Array* array = AsArray();
    if (!array || index >= array->Count()) {
        return SharedNullForIndex();
    }
    return (*array)[index];
}

KxVariant& KxVariant::operator[](int index) {
    // Negative indexes are caught before the cast, which would turn -1 into 4294967295.
    if (index < 0) {
        return SharedNullForIndex();
    }
    return (*this)[static_cast<uint32_t>(index)];
}

KxVariant& KxVariant::operator[](const KxVariant& key) {
    Dictionary* dictionary = AsDictionary();
    if (!dictionary) {
        return SharedNullForKey();
    }
    // Unlike an array, a dictionary grows on lookup: a missing key is added with a null value, so
    // even reading can raise Count().
    return dictionary->FindOrInsert(key, KxVariant());
}

KxVariant& KxVariant::operator[](const char* key) {
    Dictionary* dictionary = AsDictionary();
    if (!dictionary) {
        return SharedNullForText();
    }
    return dictionary->FindOrInsert(KxVariant(key), KxVariant());
}

uint32_t KxVariant::Count() const {
    switch (_kind) {
    case Kind::Array:
        return _payload.array ? _payload.array->Count() : 0;
    case Kind::Dictionary:
        return _payload.dictionary ? _payload.dictionary->Count() : 0;
    case Kind::Buffer: {
        uint64_t length = _payload.buffer ? _payload.buffer->Length() : 0;
        // Buffer lengths are 64-bit; one past 4294967295 is reported as that value instead of
        // wrapping to a small count.
        return length > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(length);
    }
    default:
        return 0;
    }
}

KxString KxVariant::ToText() const {
    switch (_kind) {
    case Kind::Int8:
        return IntegerText(int32_t{_payload.i8});
    case Kind::UInt8:
        return IntegerText(uint32_t{_payload.u8});
    case Kind::Int32:
        return IntegerText(_payload.i32);
    case Kind::UInt32:
        return IntegerText(_payload.u32);
    case Kind::Int64:
        return IntegerText(_payload.i64);
    case Kind::UInt64:
        return IntegerText(_payload.u64);
    case Kind::Float32: {
        // At most 30 characters; longer texts are cut.
        char text[31];
        // %f writes six decimals, so 1.5 becomes 1.500000, and snprintf ends the text within the
        // 31 bytes.
        std::snprintf(text, sizeof(text), "%f", static_cast<double>(_payload.f32));
        return KxString::FromUtf8(text);
    }
    case Kind::Bool:
        return KxString::FromUtf8(_payload.boolean ? "true" : "false");
    case Kind::String:
        return AsString();
    default:
        // Null, arrays, dictionaries and buffers end here with an empty string.
        return KxString();
    }
}
