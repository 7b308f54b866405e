/*
 * Reads and writes a file through a Win32 handle, limited to a window that SetWindow fixes before
 * Open. The position is kept nowhere but in the system's file pointer, as an absolute offset; Tell
 * and Seek subtract the base offset before returning it. Read and Write first shorten the request
 * to the rest of the window, then make one system call. Helpers that return -1 have stored the
 * status already, while MoveTo leaves that to its caller.
 */
#include "kxutil/KxFile.h"

#include <algorithm>
#include <limits>

#include <windows.h>

#include "kxutil/KxStatus.h"
#include "kxutil/KxWin32Status.h"
#include "KxWidePath.h"

namespace {

constexpr int32_t kOriginCurrent = 0;
constexpr int32_t kOriginWindowStart = 1;
// One ReadFile or WriteFile moves at most this many bytes.
constexpr uint64_t kMaxTransfer = std::numeric_limits<DWORD>::max();

} // namespace

KxFile::KxFile(const KxString& path) : _path(path)
{
    // IsOpen compares with this value, not with null, so the null default of the block would make
    // a new object count as open.
    _block.handle = INVALID_HANDLE_VALUE;
}

KxFile::~KxFile()
{
    CloseHandleIfOpen();
}

bool KxFile::IsOpen() const
{
    return _block.handle != INVALID_HANDLE_VALUE;
}

bool KxFile::SetWindow(int64_t baseOffset, int64_t length)
{
    // -1 passes as kWholeFile; -2 and below are refused.
    if (IsOpen() || baseOffset < 0 || length < kWholeFile) {
        return false;
    }
    // Guarantees that baseOffset + length fits int64, which Open, FitToWindow and Seek rely on
    // when they add the two unchecked.
    if (length != kWholeFile && baseOffset > std::numeric_limits<int64_t>::max() - length) {
        return false;
    }
    _block.baseOffset = baseOffset;
    _block.length = length;
    return true;
}

void KxFile::CloseHandleIfOpen()
{
    if (IsOpen()) {
        CloseHandle(_block.handle);
        _block.handle = INVALID_HANDLE_VALUE;
    }
}

// The status arrives already computed, so the CloseHandle call here cannot disturb the last error
// it came from.
int32_t KxFile::FailOpen(int32_t status)
{
    CloseHandleIfOpen();
    _status = status;
    return status;
}

int32_t KxFile::Open(bool readOnly, bool openAlways, bool truncate)
{
    // Opening again drops the earlier handle first. The object is therefore closed if the path is
    // then rejected, and that branch needs no cleanup.
    Close();

    std::wstring widePath;
    int32_t pathStatus = KxWidePathOf(_path.Text(), &widePath);
    if (pathStatus != kKxStatusSuccess) {
        _status = pathStatus;
        return _status;
    }

    DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // A read-only open lets other readers in but no writers; a writable one shares the file with
    // nobody.
    DWORD share = readOnly ? FILE_SHARE_READ : 0;
    // A read-only open never creates the file, whatever openAlways says.
    DWORD disposition = (!readOnly && openAlways) ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE handle = CreateFileW(widePath.c_str(), access, share, nullptr, disposition, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return FailOpen(StatusOfFailedWin32Call());
    }
    _block.handle = handle;

    if (!MoveTo(_block.baseOffset)) {
        return FailOpen(StatusOfFailedWin32Call());
    }
    // A read-only open ignores truncate and stays at the window start.
    if (!readOnly) {
        if (truncate) {
            // The pointer is at the base offset here, so the file ends there afterwards: with base
            // 100, a file of 500 bytes keeps its first 100.
            if (!SetEndOfFile(handle)) {
                return FailOpen(StatusOfFailedWin32Call());
            }
        } else {
            // Writes append: to the window end, or to the end of the file.
            LARGE_INTEGER distance;
            // As the pointer is left at an end, a caller that wants to read earlier content has to
            // Seek first.
            distance.QuadPart = HasWindowLength() ? _block.baseOffset + _block.length : 0;
            DWORD method = HasWindowLength() ? FILE_BEGIN : FILE_END;
            if (!SetFilePointerEx(handle, distance, nullptr, method)) {
                return FailOpen(StatusOfFailedWin32Call());
            }
        }
    }
    _status = kKxStatusSuccess;
    return _status;
}

int32_t KxFile::Close()
{
    CloseHandleIfOpen();
    _status = kKxStatusSuccess;
    return kKxStatusSuccess;
}

int64_t KxFile::CurrentPosition()
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    // Moving by zero from the current position changes nothing and reports where the pointer is.
    if (!SetFilePointerEx(_block.handle, zero, &position, FILE_CURRENT)) {
        _status = StatusOfFailedWin32Call();
        return -1;
    }
    return position.QuadPart;
}

bool KxFile::MoveTo(int64_t absolute)
{
    LARGE_INTEGER distance;
    distance.QuadPart = absolute;
    return SetFilePointerEx(_block.handle, distance, nullptr, FILE_BEGIN) != FALSE;
}

// On success the status is left alone, so callers set it themselves. The size query flushes a
// writable file, which makes Seek and GetSize do so on each call.
int64_t KxFile::FileSize()
{
    int32_t status = kKxStatusSuccess;
    int64_t size = GetHandleFileSize(_block.handle, &status);
    if (size < 0) {
        _status = status;
    }
    return size;
}

bool KxFile::FitToWindow(uint64_t& size)
{
    if (!HasWindowLength()) {
        return true;
    }
    int64_t position = CurrentPosition();
    if (position < 0) {
        return false;
    }
    int64_t end = _block.baseOffset + _block.length;
    if (position > end) {
        return false;
    }
    // With base 100, length 50 and position 130 the window ends at 150, so a request for 64 bytes
    // becomes 20. Exactly at the end it becomes 0.
    size = std::min<uint64_t>(size, static_cast<uint64_t>(end - position));
    return true;
}

uint64_t KxFile::Read(void* buffer, uint64_t size)
{
    if (!IsOpen()) {
        _status = kKxStatusInvalidHandle;
        return 0;
    }
    if (!FitToWindow(size)) {
        return 0;
    }
    // Tested after the window has shortened the request, so a null buffer is accepted when no
    // bytes are left to move.
    if (size > 0 && buffer == nullptr) {
        _status = kKxStatusOtherError;
        return 0;
    }
    DWORD done = 0;
    // Larger requests are cut to one transfer, so the returned count can be below the size asked
    // for, and a caller that needs more has to call again.
    BOOL ok = ReadFile(_block.handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &done, nullptr);
    // Reaching the end of the file maps to 0, so it shows in the returned count and not as an
    // error.
    _status = ok ? kKxStatusSuccess : StatusFromWin32Error(GetLastError());
    return done;
}

uint64_t KxFile::Write(const void* buffer, uint64_t size)
{
    if (!IsOpen()) {
        _status = kKxStatusInvalidHandle;
        return 0;
    }
    if (!FitToWindow(size)) {
        return 0;
    }
    if (size > 0 && buffer == nullptr) {
        _status = kKxStatusOtherError;
        return 0;
    }
    DWORD done = 0;
    BOOL ok = WriteFile(_block.handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &done, nullptr);
    _status = ok ? kKxStatusSuccess : StatusFromWin32Error(GetLastError());
    return done;
}

int64_t KxFile::Seek(int64_t offset, int32_t origin)
{
    if (!IsOpen()) {
        _status = kKxStatusInvalidHandle;
        return -1;
    }
    int64_t current = CurrentPosition();
    if (current < 0) {
        return -1;
    }
    // Other origins target file position 0.
    int64_t target = 0;
    if (origin == kOriginWindowStart || origin == kOriginCurrent) {
        int64_t from = origin == kOriginWindowStart ? _block.baseOffset : current;
        if (__builtin_add_overflow(from, offset, &target)) {
            // Beyond the largest position is past the end; below the smallest fails.
            target = offset > 0 ? std::numeric_limits<int64_t>::max() : -1;
        }
    }
    if (target < 0) {
        _status = kKxStatusSeekError;
        return -1;
    }
    int64_t limit = FileSize();
    if (limit < 0) {
        return -1;
    }
    // The move stops at the end of the file or of the window, whichever comes first. With base
    // 100, length 50 and a file of 120 bytes, offset 40 from the window start aims at 140 and
    // lands on 120.
    if (HasWindowLength()) {
        limit = std::min(limit, _block.baseOffset + _block.length);
    }
    target = std::min(limit, target);
    if (!MoveTo(target)) {
        _status = StatusOfFailedWin32Call();
        return -1;
    }
    _status = kKxStatusSuccess;
    // Uses the position read before the move, so a caller can return there later with origin 1.
    return current - _block.baseOffset;
}

int64_t KxFile::Tell()
{
    if (!IsOpen()) {
        _status = kKxStatusInvalidHandle;
        return -1;
    }
    int64_t current = CurrentPosition();
    if (current < 0) {
        return -1;
    }
    _status = kKxStatusSuccess;
    return current - _block.baseOffset;
}

int64_t KxFile::GetSize()
{
    if (!IsOpen()) {
        _status = kKxStatusInvalidHandle;
        return -1;
    }
    int64_t size = FileSize();
    if (size < 0) {
        return -1;
    }
    _status = kKxStatusSuccess;
    // A file that ends before the window starts gives 0, not a negative size. With base 100 and
    // length 50, a file of 120 bytes gives 20 and one of 500 gives 50.
    size = std::max<int64_t>(size - _block.baseOffset, 0);
    return HasWindowLength() ? std::min(size, _block.length) : size;
}

bool KxFile::Truncate()
{
    if (!IsOpen()) {
        _status = kKxStatusInvalidHandle;
        return false;
    }
    // The cut is made at the current position, so Seek to the wanted end first. Window limits play
    // no part here, and the handle needs write access.
    _status = SetEndOfFile(_block.handle) ? kKxStatusSuccess : StatusOfFailedWin32Call();
    return _status >= 0;
}
