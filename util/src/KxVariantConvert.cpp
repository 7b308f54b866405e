// The To conversions of KxVariant.
#include <cstring>
#include <limits>
#include <type_traits>

#include "DecimalText.h"
#include "kxutil/KxVariant.h"

namespace {

// An integer as a sign and the value: for a negative value signedValue holds
// it; otherwise unsignedValue does.
struct IntegerValue {
    bool negative;
    int64_t signedValue;
    uint64_t unsignedValue;
};

IntegerValue FromSigned(int64_t value) {
    return {value < 0, value, value < 0 ? 0 : static_cast<uint64_t>(value)};
}

IntegerValue FromUnsigned(uint64_t value) {
    return {false, 0, value};
}

// The value when the target can hold it, else 0.
template <class T> T Fit(const IntegerValue& value) {
    if (value.negative) {
        if constexpr (std::is_signed_v<T>) {
            if (value.signedValue >= std::numeric_limits<T>::min()) {
                return static_cast<T>(value.signedValue);
            }
        }
        return 0;
    }
    if (value.unsignedValue <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(value.unsignedValue);
    }
    return 0;
}

// Text read for every target but uint64: a leading '-' by the signed reading,
// anything else by the unsigned reading where 2^63 and above give 0. Text
// that does not read whole gives 0.
IntegerValue ReadSignedTarget(const char* text) {
    if (*text == '-') {
        int64_t value = 0;
        return FromSigned(ReadNegativeDecimal(text, &value) ? value : 0);
    }
    uint64_t value = 0;
    if (!ReadUnsignedDecimal(text, &value) || value > uint64_t{INT64_MAX}) {
        value = 0;
    }
    return FromUnsigned(value);
}

// Text read for uint64: a leading '-' gives 0; a value too large for 64 bits
// saturates; text that does not read whole gives 0.
uint64_t ReadUnsignedTarget(const char* text) {
    uint64_t value = 0;
    if (*text == '-' || !ReadUnsignedDecimalSaturating(text, &value)) {
        return 0;
    }
    return value;
}

bool IsYesWord(const char* text) {
    static const char* const kWords[] = {"true", "True", "TRUE", "yes", "Yes", "YES"};
    for (const char* word : kWords) {
        if (std::strcmp(text, word) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

template <class T> T KxVariant::ToInteger() const {
    switch (_kind) {
    case Kind::Int8:
        return Fit<T>(FromSigned(_payload.i8));
    case Kind::UInt8:
        return Fit<T>(FromUnsigned(_payload.u8));
    case Kind::Int32:
        return Fit<T>(FromSigned(_payload.i32));
    case Kind::UInt32:
        return Fit<T>(FromUnsigned(_payload.u32));
    case Kind::Int64:
        return Fit<T>(FromSigned(_payload.i64));
    case Kind::UInt64:
        return Fit<T>(FromUnsigned(_payload.u64));
    case Kind::Bool:
        return static_cast<T>(_payload.boolean != 0 ? 1 : 0);
    case Kind::String: {
        const char* text = _payload.string ? _payload.string->Text() : "";
        if constexpr (std::is_same_v<T, uint64_t>) {
            return ReadUnsignedTarget(text);
        } else {
            return Fit<T>(ReadSignedTarget(text));
        }
    }
    default:
        // float32, null, array, dictionary and buffer are not read as integers.
        return 0;
    }
}

int8_t KxVariant::ToInt8() const {
    return ToInteger<int8_t>();
}

uint8_t KxVariant::ToUInt8() const {
    return ToInteger<uint8_t>();
}

int32_t KxVariant::ToInt32() const {
    return ToInteger<int32_t>();
}

uint32_t KxVariant::ToUInt32() const {
    return ToInteger<uint32_t>();
}

int64_t KxVariant::ToInt64() const {
    return ToInteger<int64_t>();
}

uint64_t KxVariant::ToUInt64() const {
    return ToInteger<uint64_t>();
}

bool KxVariant::ToBool() const {
    switch (_kind) {
    case Kind::Int8:
        return _payload.i8 != 0;
    case Kind::UInt8:
        return _payload.u8 != 0;
    case Kind::Int32:
        return _payload.i32 != 0;
    case Kind::UInt32:
        return _payload.u32 != 0;
    case Kind::Int64:
        return _payload.i64 != 0;
    case Kind::UInt64:
        return _payload.u64 != 0;
    case Kind::Float32:
        return _payload.f32 != 0.0f;
    case Kind::Bool:
        return _payload.boolean != 0;
    case Kind::String: {
        const char* text = _payload.string ? _payload.string->Text() : "";
        uint64_t value = 0;
        if (*text != '-' && ReadUnsignedDecimalSaturating(text, &value) && value != 0) {
            return true;
        }
        return IsYesWord(text);
    }
    default:
        return false;
    }
}
