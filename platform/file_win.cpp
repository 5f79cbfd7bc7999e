// Open files on Windows: reading, exclusive reading, creating and writing, with 64-bit
// positions.
#include <algorithm>
#include <limits>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {

namespace {

HANDLE ToHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

// The handle CreateFileW gave, or null: this class never holds INVALID_HANDLE_VALUE.
void* Held(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

FileTime FromFileTime(const FILETIME& ft) {
    return static_cast<FileTime>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                 ft.dwLowDateTime);
}

FILETIME ToFileTime(FileTime t) {
    const auto bits = static_cast<std::uint64_t>(t);
    return FILETIME{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
}

// Keeps the error of the failure that matters across the close that follows it.
void CloseKeepingError(HANDLE handle) {
    const DWORD saved = GetLastError();
    CloseHandle(handle);
    SetLastError(saved);
}

// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kMaxChunk = std::numeric_limits<DWORD>::max() / 2;

}  // namespace

File::~File() {
    Close();
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void File::Close() {
    if (handle_ != nullptr) {
        CloseHandle(ToHandle(handle_));
        handle_ = nullptr;
    }
}

File File::OpenRead(const std::wstring& path) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return File();
    }
    // Others may read it too. A folder cannot be opened this way at all.
    return File(Held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

File File::OpenExclusive(const std::wstring& path) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return File();
    }
    // Share mode 0: fails with a sharing violation while any other program has the file
    // open, and keeps every other program out while it is held.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return File();
    }
    // A document is a file on a disk, never a pipe, console or device that a name such as
    // "\\.\pipe\..." or "COM1" leads to.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        SetLastError(ERROR_ACCESS_DENIED);
        return File();
    }
    return File(handle);
}

File File::Create(const std::wstring& path, bool readWrite, bool readOnly) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return File();
    }
    if (fault::detail::Armed() && !fault::detail::BeforeCreate(path)) {
        SetLastError(ERROR_WRITE_FAULT);
        return File();
    }
    // CREATE_ALWAYS would write through a link to wherever it leads. A read-only file is
    // not replaced, whatever the privileges of the process: Windows itself refuses it, but
    // not every system that runs Windows programs does (Wine as root).
    const DWORD old = GetFileAttributesW(path.c_str());
    if (old != INVALID_FILE_ATTRIBUTES &&
        (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                FILE_ATTRIBUTE_READONLY)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return File();
    }
    const DWORD access = GENERIC_WRITE | (readWrite ? GENERIC_READ : 0);
    const DWORD attributes = readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle =
        CreateFileW(path.c_str(), access, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        detail::RecordLastError();
        return File();
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseKeepingError(handle);
        SetLastError(ERROR_ACCESS_DENIED);
        return File();
    }
    return File(handle);
}

std::int64_t File::Size() const {
    LARGE_INTEGER size{};
    if (handle_ == nullptr || !GetFileSizeEx(ToHandle(handle_), &size)) {
        return -1;
    }
    return size.QuadPart;
}

bool File::Seek(std::int64_t offset) {
    if (handle_ == nullptr || offset < 0) {
        return false;
    }
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(ToHandle(handle_), to, nullptr, FILE_BEGIN) != FALSE;
}

std::int64_t File::Tell() const {
    LARGE_INTEGER zero{};
    LARGE_INTEGER at{};
    if (handle_ == nullptr || !SetFilePointerEx(ToHandle(handle_), zero, &at, FILE_CURRENT)) {
        return -1;
    }
    return at.QuadPart;
}

std::int64_t File::Read(void* buffer, std::size_t n) {
    return ReadFrom(-1, buffer, n);
}

std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t n) {
    if (offset < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return ReadFrom(offset, buffer, n);
}

// The read of Read (offset -1: at the current position) and of ReadAt, with the same faults.
// ReadAt gives each ReadFile its offset in an OVERLAPPED; on this synchronous handle the call
// still completes before it returns, and leaves the position behind what it read.
std::int64_t File::ReadFrom(std::int64_t offset, void* buffer, std::size_t n) {
    if (handle_ == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    const bool armed = fault::detail::Armed();
    if (armed && !fault::detail::BeforeRead()) {
        SetLastError(ERROR_READ_FAULT);
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < n) {
        std::size_t want = std::min(n - total, kMaxChunk);
        if (armed) {
            want = fault::detail::ReadCap(want);
        }
        DWORD got = 0;
        OVERLAPPED at{};
        if (offset >= 0) {
            const auto from = static_cast<std::uint64_t>(offset) + total;
            at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(from >> 32);
        }
        if (!ReadFile(ToHandle(handle_), out + total, static_cast<DWORD>(want), &got,
                      offset >= 0 ? &at : nullptr)) {
            // Reading at or past the end with an offset, or from a pipe whose writer has gone,
            // is the end of the data, not a failure.
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
                break;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return static_cast<std::int64_t>(total);
}

bool File::Write(const void* buffer, std::size_t n) {
    if (handle_ == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::size_t allowed = n;
    const bool fails = fault::detail::Armed() && !fault::detail::BeforeWrite(n, allowed);
    const auto* data = static_cast<const char*>(buffer);
    std::size_t left = allowed;
    while (left > 0) {
        const std::size_t chunk = std::min(left, kMaxChunk);
        DWORD done = 0;
        if (!WriteFile(ToHandle(handle_), data, static_cast<DWORD>(chunk), &done, nullptr) ||
            done == 0) {
            detail::RecordLastError();
            return false;
        }
        data += done;
        left -= done;
    }
    if (fails) {
        // The seam recorded the fault it stands for.
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

bool File::SetLength(std::int64_t length) {
    if (handle_ == nullptr || length < 0) {
        SetLastError(handle_ == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    // The end of file is set at the position: go there and come back.
    const std::int64_t at = Tell();
    LARGE_INTEGER to{};
    to.QuadPart = length;
    if (at < 0 || !SetFilePointerEx(ToHandle(handle_), to, nullptr, FILE_BEGIN)) {
        return false;
    }
    const bool ok = SetEndOfFile(ToHandle(handle_)) != FALSE;
    if (!ok) {
        detail::RecordLastError();
    }
    const DWORD error = GetLastError();
    Seek(at);
    SetLastError(error);
    return ok;
}

bool File::IsDisk() const {
    return handle_ != nullptr && GetFileType(ToHandle(handle_)) == FILE_TYPE_DISK;
}

bool File::GetInfo(Info& info) const {
    BY_HANDLE_FILE_INFORMATION data{};
    if (handle_ == nullptr || !GetFileInformationByHandle(ToHandle(handle_), &data)) {
        return false;
    }
    info = Info{};
    info.attributes = data.dwFileAttributes;
    info.permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                          data.nFileSizeLow);
    info.creation = FromFileTime(data.ftCreationTime);
    info.lastAccess = FromFileTime(data.ftLastAccessTime);
    info.lastWrite = FromFileTime(data.ftLastWriteTime);
    return true;
}

bool File::SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite) {
    if (handle_ == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const FILETIME c = ToFileTime(creation);
    const FILETIME a = ToFileTime(lastAccess);
    const FILETIME w = ToFileTime(lastWrite);
    return SetFileTime(ToHandle(handle_), creation != 0 ? &c : nullptr,
                       lastAccess != 0 ? &a : nullptr, lastWrite != 0 ? &w : nullptr) != FALSE;
}

}  // namespace platform
