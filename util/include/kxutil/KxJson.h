// JSON text into variants, through JsonCpp.
#pragma once

#include "kxutil/KxBuffer.h"
#include "kxutil/KxVariant.h"

namespace Json {
class Value;
}

// Parses the buffer's bytes (comments allowed, any value at the root) into
// out. False, with out an empty dictionary, when the text does not parse;
// nothing the parser throws escapes.
bool ParseJson(KxBuffer& text, KxVariant& out);

// Converts a JsonCpp value tree. Integers go to int32, then uint32; every other
// number to float32. True when out is not null, and true for a JSON null.
bool FromJsonValue(const Json::Value& value, KxVariant& out);
