// Dialog-initialisation data (resource type 240): records of
// {u16 control id; u16 message; u32 length; length bytes}, little-endian,
// ended by a control id of 0 or by the end of the resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KxDlgInitRecord {
    uint16_t controlId;
    uint16_t message;
    std::string data; // the record's bytes; a terminator is added by the sender
};

// The records that lie wholly within the size bytes; a record cut short ends
// the list (truncated is set).
std::vector<KxDlgInitRecord> ReadDlgInitRecords(const uint8_t* bytes, size_t size, bool* truncated);
