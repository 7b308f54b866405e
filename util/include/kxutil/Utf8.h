// UTF-8 walkers shared by the string class and the Win32 text conversions.
// None reads past the terminating zero of its text.
#pragma once

#include <cstdint>

// Length in bytes that a lead byte announces: 1 to 6, or 0 for a byte that
// cannot start a sequence (a continuation byte, 0xFE, 0xFF).
uint32_t Utf8SequenceLength(uint8_t leadByte);

// Decodes one sequence and returns the low 16 bits of its value. Writes the
// bytes consumed to *length when given. A sequence cut short by the zero byte
// is decoded from the bytes before the zero, and *length counts only those.
// An invalid lead byte gives 0 with length 0; a null p gives 0 and leaves
// *length alone.
uint16_t DecodeUtf8Char(const char* p, uint32_t* length);

// Number of sequences before the zero byte or the first invalid lead byte.
uint32_t CountUtf8Chars(const char* text);

// Decodes text into out, one 16-bit unit per sequence; stops at the zero byte,
// at an invalid lead byte or after capacity - 1 units, and always terminates
// (unless capacity is 0). Returns the units written before the terminator.
uint32_t Utf8ToUtf16(const char* text, char16_t* out, uint32_t capacity);

#ifdef _WIN32
uint32_t Utf8ToUtf16(const char* text, wchar_t* out, uint32_t capacity);
#endif

// Converts text whole into UTF-16, for names that must reach the system as
// given (file paths): a character above U+FFFF becomes its surrogate pair; a
// three-byte sequence holding one half of a pair (as KxString writes UTF-16)
// stays that unit. False, with out unterminated, when the text does not
// convert whole: an invalid lead byte, a byte inside a sequence that is not a
// continuation byte, a sequence cut short by the zero, a character that is 0
// or above U+10FFFF, or more than capacity - 1 units. Otherwise out is
// terminated and *written (when given) holds the units before the terminator.
bool Utf8ToUtf16Whole(const char* text, char16_t* out, uint32_t capacity, uint32_t* written);

#ifdef _WIN32
bool Utf8ToUtf16Whole(const char* text, wchar_t* out, uint32_t capacity, uint32_t* written);
#endif
