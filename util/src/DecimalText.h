// Reading base-10 integers from text for the variant conversions.
#pragma once

#include <cstdint>

// Reads the whole text as an unsigned decimal number: leading white space and
// a '+' are accepted; a '-', a missing digit, a character left over or a value
// above 2^64 - 1 give false.
bool ReadUnsignedDecimal(const char* text, uint64_t* value);

// As ReadUnsignedDecimal, but a value above 2^64 - 1 reads as 2^64 - 1.
bool ReadUnsignedDecimalSaturating(const char* text, uint64_t* value);

// Reads text that begins with '-' as a signed decimal number: false for a
// missing digit, a character left over or a value below -2^63.
bool ReadNegativeDecimal(const char* text, int64_t* value);
