// KxFile: a whole file, or a window (base offset and length) onto one, through
// Win32 file handles.
#pragma once

#include <cstdint>

#include "kxutil/IKxFile.h"
#include "kxutil/KxString.h"

// The Win32 HANDLE type, without pulling <windows.h> into every includer.
using KxHandle = void*;

// Size of the file behind an open handle, or -1; writes the status when given.
// Buffers are flushed first when the handle can write; a handle without write
// access has nothing to flush, and the size query goes on.
int64_t GetHandleFileSize(KxHandle handle, int32_t* status);

class KxFile : public IKxFile {
public:
    static constexpr int64_t kWholeFile = -1;  // window length up to the end of the file
    // UTF-16 units of a path, with its terminator. A longer path, or one that
    // does not decode whole, fails to open with -417 rather than being cut.
    // A character above U+FFFF takes two units (its surrogate pair). The
    // system is given the path absolute, normalised and in the \\?\ form, so
    // paths longer than MAX_PATH open.
    static constexpr uint32_t kPathUnits = 4096;

    // The whole file at path (UTF-8), closed.
    explicit KxFile(const KxString& path);
    KxFile(const KxFile&) = delete;
    KxFile& operator=(const KxFile&) = delete;
    ~KxFile() override;

    int32_t Open(bool readOnly, bool openAlways, bool truncate) override;
    int32_t Close() override;
    uint64_t Read(void* buffer, uint64_t size) override;
    uint64_t Write(const void* buffer, uint64_t size) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int64_t Tell() override;
    int64_t GetSize() override;
    bool Truncate() override;
    int32_t GetStatus() override { return _status; }

    // Sets the window used from the next Open on: baseOffset >= 0, length >= 0
    // or kWholeFile. False, with nothing changed, for other values or an open file.
    bool SetWindow(int64_t baseOffset, int64_t length);

    const KxString& Path() const { return _path; }
    bool IsOpen() const;
    int64_t BaseOffset() const { return _block.baseOffset; }
    int64_t WindowLength() const { return _block.length; }

private:
    struct HandleBlock {
        KxHandle handle = nullptr;  // INVALID_HANDLE_VALUE while closed
        int64_t baseOffset = 0;
        int64_t length = kWholeFile;
    };

    bool HasWindowLength() const { return _block.length != kWholeFile; }
    // Absolute file position, or -1 with the status stored.
    int64_t CurrentPosition();
    bool MoveTo(int64_t absolute);
    // Size of the open file, or -1 with the status stored.
    int64_t FileSize();
    // Cuts size to what remains of the window; false when the position is past
    // its end or cannot be read.
    bool FitToWindow(uint64_t& size);
    int32_t FailOpen(int32_t status);
    void CloseHandleIfOpen();

    KxString _path;
    int32_t _status = 0;
    HandleBlock _block;
};
