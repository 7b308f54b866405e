// Text rules of the control adapters: line ends, the GetText length protocol
// and the numbers of edit boxes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every "\n" becomes "\r\n", as multi-line controls show line breaks.
std::u16string ExpandLineFeeds(std::u16string_view text);

// GetText's copy of a control's UTF-8 text. *length is the buffer's size on
// entry and the text's byte count + 1 on return (counted before folding).
// At most *length - 1 bytes are written, each "\r\n" folded to "\n", and the
// copy is terminated; nothing is written to a null buffer or at length 0.
// Answers -1198 when the buffer was smaller than the text needs, else 0; a
// null length answers -1198 and writes nothing.
int32_t CopyFoldedText(std::string_view text, char* buffer, uint32_t* length);

// The signed integer an edit box holds: optional blanks, an optional sign,
// digits, optional blanks. Text outside the i32 range is not a number.
bool ParseEditNumber(std::u16string_view text, int32_t* value);
std::u16string FormatEditNumber(int32_t value);
