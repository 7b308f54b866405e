// UTF-8 text in a shared, reference-counted record, copied on write.
#pragma once

#include <atomic>
#include <cstdint>

#include "kxutil/Utf8.h"

// The shared text record. capacity 0 marks bytes that the record does not own:
// they are never freed and never written.
struct KxStringRecord {
    std::atomic<uint32_t> refcount;
    uint32_t byteLength; // bytes before the terminating zero
    uint32_t charCount;  // UTF-8 sequences, as counted by UpdateLengths
    uint32_t capacity;   // bytes allocated, 0 when not owned
    char* bytes;
};

class KxString {
  public:
    KxString() = default;
    // Encodes zero-terminated UTF-16, each code unit on its own. A null or empty
    // text gives a record holding the empty text.
    explicit KxString(const char16_t* text);
#ifdef _WIN32
    explicit KxString(const wchar_t* text);
#endif
    KxString(const KxString& other);
    KxString(KxString&& other) noexcept;
    // Concatenation: a copy of first, then an append of second.
    KxString(const KxString& first, const KxString& second);
    virtual ~KxString();

    KxString& operator=(const KxString& other);
    KxString& operator=(KxString&& other) noexcept;

    // A string holding a copy of zero-terminated UTF-8 text (null gives the
    // empty text).
    static KxString FromUtf8(const char* text);
    // A string over static text that it neither owns nor writes; copies of it
    // get records of their own.
    static KxString Borrowed(const char* staticText);

    const char* Text() const {
        return _record ? _record->bytes : "";
    }
    uint32_t ByteLength() const {
        return _record ? _record->byteLength : 0;
    }
    uint32_t CharCount() const {
        return _record ? _record->charCount : 0;
    }
    uint32_t Capacity() const {
        return _record ? _record->capacity : 0;
    }
    bool IsEmpty() const {
        return ByteLength() == 0;
    }
    bool HasRecord() const {
        return _record != nullptr;
    }
    bool SharesRecordWith(const KxString& other) const {
        return _record && _record == other._record;
    }

    // Drops the current record and makes a fresh zero-filled one with room for n
    // bytes (capacity classes 32, 64, 128, 256, 1024, else n + 1).
    bool Allocate(uint32_t n);
    // Makes room for n bytes, keeping the text, in a record of this string's own.
    bool Reserve(uint32_t n);
    // Recomputes byteLength and charCount after the bytes were written directly.
    void UpdateLengths();
    // Writable bytes of a record this string owns alone (after Allocate or
    // Reserve); null otherwise.
    char* MutableBytes();

    void Append(const char* text);
    void Append(const KxString& text);
    KxString& AppendPathSeparator();

    // Value of the character at index, 0 when there are fewer characters.
    uint16_t CharAt(uint32_t index) const;

    // -1, 0 or 1 by the 16-bit values of the characters.
    static int32_t Compare(const KxString& a, const KxString& b);

    bool operator==(const KxString& other) const {
        return Compare(*this, other) == 0;
    }
    bool operator<(const KxString& other) const {
        return Compare(*this, other) < 0;
    }

  private:
    void AppendBytes(const char* bytes, uint32_t count);
    void Release();
    void ShareOrCopy(const KxString& other);

    KxStringRecord* _record = nullptr;
};

// True for a letter, a colon and a backslash: the root of a drive.
bool IsDriveRoot(const KxString& path);
