// The order of variants, which is also the key order of variant dictionaries.
#include "kxutil/KxVariant.h"

namespace {

using Kind = KxVariantKind;

// Working from two comparison results instead of a difference means that no subtraction can
// overflow or wrap.
int32_t Sign(bool less, bool greater) {
    return less ? -1 : (greater ? 1 : 0);
}

// The string read with the conversion of the integer's own kind, against the
// integer: 0 when equal, else -1.
int32_t CompareIntegerWithString(const KxVariant& integer, const KxVariant& string) {
    // The conversions give 0 for text that does not read whole or does not fit the kind, so an
    // Int8 of 0 matches "abc" and "300" alike.
    switch (integer.GetKind()) {
    case Kind::Int8:
        return integer.ToInt8() == string.ToInt8() ? 0 : -1;
    case Kind::UInt8:
        return integer.ToUInt8() == string.ToUInt8() ? 0 : -1;
    case Kind::Int32:
        return integer.ToInt32() == string.ToInt32() ? 0 : -1;
    case Kind::UInt32:
        return integer.ToUInt32() == string.ToUInt32() ? 0 : -1;
    case Kind::Int64:
        return integer.ToInt64() == string.ToInt64() ? 0 : -1;
    default:
        return integer.ToUInt64() == string.ToUInt64() ? 0 : -1;
    }
}

// An int64 cannot hold a UInt64 above 2^63 - 1, and ToInt64 turns such a value into 0. These
// values are therefore settled before the signed comparison: UInt64 2^63 against Int8 5 returns 1
// here, where 0 against 5 would give -1.
int32_t CompareIntegers(const KxVariant& a, const KxVariant& b) {
    bool aWide = a.GetKind() == Kind::UInt64;
    bool bWide = b.GetKind() == Kind::UInt64;
    constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;
    if (aWide && bWide) {
        uint64_t x = a.ToUInt64();
        uint64_t y = b.ToUInt64();
        return Sign(x<y, x> y);
    }
    if (aWide && a.ToUInt64() > kInt64Max) {
        return 1;
    }
    if (bWide && b.ToUInt64() > kInt64Max) {
        return -1;
    }
    int64_t x = a.ToInt64();
    int64_t y = b.ToInt64();
    return Sign(x<y, x> y);
}

} // namespace

// Null is decided first and sorts below every other value, with two nulls equal. The remaining
// pairs are matched by kind from top to bottom, and the first branch that fits gives the result.
int32_t KxVariant::Compare(const KxVariant& a, const KxVariant& b) {
    bool aNull = a.IsNull();
    bool bNull = b.IsNull();
    if (aNull || bNull) {
        return aNull && bNull ? 0 : (aNull ? -1 : 1);
    }
    Kind ka = a.GetKind();
    Kind kb = b.GetKind();
    if (a.IsInteger() && b.IsInteger()) {
        return CompareIntegers(a, b);
    }
    // Both sides are reduced to a truth value, so true equals the integer 7 as well as 1.
    if ((ka == Kind::Bool && (kb == Kind::Bool || b.IsInteger())) ||
        (kb == Kind::Bool && a.IsInteger())) {
        return a.ToBool() == b.ToBool() ? 0 : -1;
    }
    if (a.IsInteger() && kb == Kind::String) {
        return CompareIntegerWithString(a, b);
    }
    if (ka == Kind::String && b.IsInteger()) {
        return CompareIntegerWithString(b, a);
    }
    if (ka == Kind::Float32 && kb == Kind::Float32) {
        float x = a.AsFloat32();
        float y = b.AsFloat32();
        return Sign(x<y, x> y);
    }
    if (ka == Kind::String && kb == Kind::String) {
        return KxString::Compare(a.AsString(), b.AsString());
    }
    return -1;
}
