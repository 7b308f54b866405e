// A tagged value: a number, a boolean, a string, an array, a dictionary or a
// byte buffer. Variants of the owning kinds own the object they point to.
#pragma once

#include <cstdint>

#include "kxutil/KxArray.h"
#include "kxutil/KxBuffer.h"
#include "kxutil/KxDictionary.h"
#include "kxutil/KxString.h"

enum class KxVariantKind : uint32_t {
    Int8 = 0,
    UInt8 = 1,
    Int32 = 2,
    UInt32 = 3,
    Int64 = 4,
    UInt64 = 5,
    Float32 = 6,
    Null = 7,
    String = 8,
    Bool = 9,
    Array = 10,
    Dictionary = 11,
    Buffer = 12,
};

class KxVariant;

// Key order of dictionaries keyed by variants: KxVariant::Compare.
struct KxVariantOrder {
    static int32_t Compare(const KxVariant& a, const KxVariant& b);
};

class KxVariant {
  public:
    using Kind = KxVariantKind;
    using Array = KxArray<KxVariant>;
    using Dictionary = KxDictionary<KxVariant, KxVariant, KxVariantOrder>;

    KxVariant() = default;
    explicit KxVariant(int8_t value) { SetInt8(value); }
    explicit KxVariant(uint8_t value) { SetUInt8(value); }
    explicit KxVariant(int32_t value) { SetInt32(value); }
    explicit KxVariant(uint32_t value) { SetUInt32(value); }
    explicit KxVariant(int64_t value) { SetInt64(value); }
    explicit KxVariant(uint64_t value) { SetUInt64(value); }
    explicit KxVariant(float value) { SetFloat32(value); }
    explicit KxVariant(bool value) { SetBool(value); }
    explicit KxVariant(const KxString& value) { SetString(value); }
    // Zero-terminated UTF-8 text; null gives the empty text.
    explicit KxVariant(const char* text) { SetString(KxString::FromUtf8(text)); }

    KxVariant(const KxVariant& other) { CopyFrom(other); }
    KxVariant(KxVariant&& other) noexcept;
    KxVariant& operator=(const KxVariant& other);
    KxVariant& operator=(KxVariant&& other) noexcept;
    ~KxVariant() { Release(); }

    Kind GetKind() const { return _kind; }
    // Null kind, or a string kind without a string object.
    bool IsNull() const;
    bool IsInteger() const {
        return static_cast<uint32_t>(_kind) <= static_cast<uint32_t>(Kind::UInt64);
    }

    // Deletes the owned object and clears the payload; the kind stays.
    void Release();
    // Deep copy into a variant that holds nothing of its own.
    void CopyFrom(const KxVariant& source);

    void SetNull();
    void SetInt8(int8_t value);
    void SetUInt8(uint8_t value);
    void SetInt32(int32_t value);
    void SetUInt32(uint32_t value);
    void SetInt64(int64_t value);
    void SetUInt64(uint64_t value);
    void SetFloat32(float value);
    void SetBool(bool value);
    void SetString(const KxString& value);
    // Release, then an empty container of the kind. MakeArray throws
    // eKxException 1 when the array gets no item store.
    void MakeArray();
    void MakeDictionary();
    void MakeBuffer();

    // Integer conversions never fail: a value that does not fit, or cannot be
    // read, gives 0.
    bool ToBool() const;
    int8_t ToInt8() const;
    uint8_t ToUInt8() const;
    int32_t ToInt32() const;
    uint32_t ToUInt32() const;
    int64_t ToInt64() const;
    uint64_t ToUInt64() const;
    // The float32 payload; 0 for every other kind.
    float AsFloat32() const { return _kind == Kind::Float32 ? _payload.f32 : 0.0f; }

    KxString AsString() const;
    Array* AsArray() const { return _kind == Kind::Array ? _payload.array : nullptr; }
    Dictionary* AsDictionary() const {
        return _kind == Kind::Dictionary ? _payload.dictionary : nullptr;
    }
    KxBuffer* AsBuffer() const { return _kind == Kind::Buffer ? _payload.buffer : nullptr; }

    static int32_t Compare(const KxVariant& a, const KxVariant& b);

    // Element of an array, or a shared null variant (which callers must not
    // change) when there is none.
    KxVariant& operator[](uint32_t index);
    KxVariant& operator[](int index);
    // Value of a dictionary entry, inserting a null value for a missing key; a
    // shared null variant when this is not a dictionary.
    KxVariant& operator[](const KxVariant& key);
    KxVariant& operator[](const char* key);

    // Elements of an array, entries of a dictionary, bytes of a buffer, else 0.
    uint32_t Count() const;
    KxString ToText() const;

  private:
    union Payload {
        int8_t i8;
        uint8_t u8;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f32;
        uint8_t boolean;
        KxString* string;
        Array* array;
        Dictionary* dictionary;
        KxBuffer* buffer;
        uint64_t raw;
    };

    template <class T> T ToInteger() const;

    Kind _kind = Kind::Null;
    Payload _payload{.raw = 0};
};

inline int32_t KxVariantOrder::Compare(const KxVariant& a, const KxVariant& b) {
    return KxVariant::Compare(a, b);
}
