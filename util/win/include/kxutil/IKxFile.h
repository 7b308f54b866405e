// The file interface of the user-mode deliverables. Positions are relative to
// the start of the file's window; every operation stores its status, read back
// with GetStatus.
#pragma once

#include <cstdint>

class IKxFile {
public:
    virtual ~IKxFile() = default;
    virtual int32_t Open(bool readOnly, bool openAlways, bool truncate) = 0;
    virtual int32_t Close() = 0;
    virtual uint64_t Read(void* buffer, uint64_t size) = 0;
    virtual uint64_t Write(const void* buffer, uint64_t size) = 0;
    // Origin 0: from the current position; 1: from the window start; any other:
    // to the window start. Returns the position before the move, -1 on failure.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t GetSize() = 0;
    virtual bool Truncate() = 0;
    virtual int32_t GetStatus() = 0;
};
