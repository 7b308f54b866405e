/*
 * Turns JSON text into a tree of KxVariant values. ParseJson has JsonCpp build its own tree, then
 * FromJsonValue walks it, recursing through ConvertArray and ConvertObject and filling the output
 * slots in place. A bool result tells success, while a failed allocation during the conversion
 * leaves as an exception.
 */
#include "kxutil/KxJson.h"

#include <cmath>
#include <limits>

#include <json/reader.h>
#include <json/value.h>

namespace {

// Narrowing that stays defined for doubles beyond the float range.
float NarrowToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (std::isnan(value)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (value > kMax) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -kMax) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// Takes the first kind that fits, signed before unsigned: 7 becomes Int32, 3000000000 UInt32, and
// 5000000000 or -3000000000 Float32, where large values can lose low digits. No 64-bit kind is
// produced.
void SetNumber(int64_t value, KxVariant& out) {
    if (value >= INT32_MIN && value <= INT32_MAX) {
        out.SetInt32(static_cast<int32_t>(value));
    } else if (value >= 0 && value <= int64_t{UINT32_MAX}) {
        out.SetUInt32(static_cast<uint32_t>(value));
    } else {
        out.SetFloat32(NarrowToFloat(static_cast<double>(value)));
    }
}

void ConvertArray(const Json::Value& value, KxVariant& out) {
    out.MakeArray();
    KxVariant::Array& array = *out.AsArray();
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (!array.Append(KxVariant())) {
            throw KX_EXCEPTION_ALLOCATION;
        }
        // The slot is appended as null and converted in place, so a nested tree is built where it
        // stays. A JSON null returns true and keeps its slot: [1, null] gives two elements.
        uint32_t last = array.Count() - 1;
        if (!FromJsonValue(value[i], array[last])) {
            array.RemoveAt(last);
        }
    }
}

void ConvertObject(const Json::Value& value, KxVariant& out) {
    out.MakeDictionary();
    KxVariant::Dictionary& dictionary = *out.AsDictionary();
    for (auto member = value.begin(); member != value.end(); ++member) {
        KxVariant key(member.name().c_str());
        KxVariant& entry = dictionary.FindOrInsert(key, KxVariant());
        entry.SetNull();
        // The entry goes in before its value is known, so a failed conversion has to take the key
        // out again.
        if (!FromJsonValue(*member, entry)) {
            dictionary.Remove(key);
        }
    }
}

} // namespace

bool FromJsonValue(const Json::Value& value, KxVariant& out) {
    out.SetNull();
    // The value's own type decides: JsonCpp's isInt() also accepts reals
    // without a fraction, such as 1e3.
    switch (value.type()) {
    case Json::nullValue:
        return true;
    case Json::intValue:
        SetNumber(value.asLargestInt(), out);
        break;
    case Json::uintValue: {
        Json::LargestUInt number = value.asLargestUInt();
        // Values up to 2^63 - 1 fit the signed path; from 2^63 on an int64_t could not hold them.
        if (number <= uint64_t{INT64_MAX}) {
            SetNumber(static_cast<int64_t>(number), out);
        } else {
            out.SetFloat32(NarrowToFloat(static_cast<double>(number)));
        }
        break;
    }
    case Json::realValue:
        out.SetFloat32(NarrowToFloat(value.asDouble()));
        break;
    case Json::stringValue:
        out.SetString(KxString::FromUtf8(value.asCString()));
        break;
    case Json::booleanValue:
        out.SetBool(value.asBool());
        break;
    case Json::arrayValue:
        ConvertArray(value, out);
        break;
    case Json::objectValue:
        ConvertObject(value, out);
        break;
    }
    return !out.IsNull();
}

bool ParseJson(KxBuffer& text, KxVariant& out) {
    // The caller finds an empty dictionary when parsing fails; a parsed text replaces it, even by
    // null when the text is just null.
    out.MakeDictionary();
    const char* begin = "";
    const char* end = begin;
    if (text.Data() && text.Length() != 0) {
        begin = reinterpret_cast<const char*>(text.Data());
        end = begin + text.Length();
    }
    Json::Value root;
    bool parsed = false;
    try {
        Json::Reader reader;
        parsed = reader.parse(begin, end, root);
    } catch (...) {
        // The reader throws on nesting beyond its limit, and on memory.
        parsed = false;
    }
    if (!parsed) {
        return false;
    }
    return FromJsonValue(root, out);
}
