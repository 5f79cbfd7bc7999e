// Operating-system services that the engine and the ZIP code need, each named after its
// effect. Paths are wide strings; they are converted to the native form (UTF-8 here) only
// inside this layer. Nothing outside platform/ calls POSIX for these services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------
// Text and paths

// The folder separator of file-system paths on this platform.
inline constexpr wchar_t kSep = L'/';

// Appends the separator unless the path already ends in one. An empty path stays empty:
// it names no folder, and must never turn into the root.
std::wstring WithTrailingSep(std::wstring path);

// Path conversion at the operating-system boundary (UTF-8 here). Invalid sequences from
// the system are decoded losslessly enough to name the same file again.
std::string ToNative(const std::wstring& path);
std::wstring FromNative(const std::string& native);

// The narrow code page of ZIP member names: Windows-1252, where the five bytes that the
// code page leaves undefined map to U+0081, U+008D, U+008F, U+0090 and U+009D, so every
// byte sequence survives a round trip. Characters the code page lacks become '?', and
// *lossy is set when that happened.
std::wstring AnsiToWide(std::string_view bytes);
std::string WideToAnsi(std::wstring_view text, bool* lossy = nullptr);

// Upper-cases the ASCII letters a to z only; every other character is left unchanged.
std::wstring AsciiUpper(std::wstring text);

// ---------------------------------------------------------------------------------------
// Folders

// The user's private temporary folder, ending in the separator: $TMPDIR (or /tmp when it is
// unset or empty) followed by "ordwyn-<uid>", created with mode 0700. Empty when that folder
// cannot be made or is not private (a link, another owner, access for others).
std::wstring TempFolder();

// The process's current directory, without a trailing separator (except for the root).
std::wstring CurrentDirectory();

bool CreateFolder(const std::wstring& path);  // false when it exists already or fails
bool RemoveFolder(const std::wstring& path);  // the folder must be empty

struct DirEntry {
    std::wstring name;
    bool isFolder = false;  // a real folder; a symbolic link is never a folder here
    bool isLink = false;
};
// Lists the entries of a folder without "." and "..", in the order the system returns
// them. False when the folder cannot be listed. A symbolic link to a folder is listed only
// when named with a trailing separator ("link/"), never as "link".
bool ListFolder(const std::wstring& path, std::vector<DirEntry>& entries);

// ---------------------------------------------------------------------------------------
// Files by name

// None of these follows a symbolic link: a link is neither a folder nor a regular file.
bool Exists(const std::wstring& path);  // a file, folder or link of any kind
bool IsFolder(const std::wstring& path);
bool IsRegularFile(const std::wstring& path);

// Windows-style attribute bits.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrFolder = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;

// Read-only is the absence of the owner's write permission, whatever the privileges of
// the process (root included).
bool IsReadOnly(const std::wstring& path);
bool SetNormal(const std::wstring& path);    // gives the owner write permission back
bool SetReadOnly(const std::wstring& path);  // removes every write permission

// Plain delete of a file or link: fails on a read-only file and on a folder.
bool DeleteFile(const std::wstring& path);
// Deletes a file or link whether it is read-only or not (its write permission is given back
// first); fails on a folder.
bool DeleteFileEvenIfReadOnly(const std::wstring& path);

// Copies content and permission bits. With failIfExists the copy fails when anything
// exists at the target; otherwise an existing regular, writable target is replaced. The
// target is never followed when it is a symbolic link.
bool CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists);

// ---------------------------------------------------------------------------------------
// Times: 64-bit counts of 100 ns since 1601-01-01 00:00 UTC, as on Windows.

using FileTime = std::int64_t;

struct SystemTime {
    int year = 1601;
    int month = 1;  // 1 to 12
    int dayOfWeek = 0;
    int day = 1;  // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

FileTime FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::int64_t UnixSecondsFromFileTime(FileTime t);  // rounds toward minus infinity

bool FileTimeToSystemTime(FileTime t, SystemTime& out);
bool SystemTimeToFileTime(const SystemTime& st, FileTime& out);  // false for invalid fields

// MS-DOS date and time as stored in ZIP headers, converted with no time-zone change.
// DosDateTimeToFileTime is false for a date or time that is no calendar value.
bool DosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& out);
// False when the time lies outside the DOS range (1980 to 2107).
bool FileTimeToDosDateTime(FileTime t, std::uint16_t& dosDate, std::uint16_t& dosTime);

FileTime CurrentSystemTime();  // now, UTC
FileTime CurrentLocalTime();   // now, as local wall-clock time in FileTime form

// ---------------------------------------------------------------------------------------
// Open files

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading; others may read it too.
    static File OpenRead(const std::wstring& path);
    // Opens an existing regular file for reading with exclusive access: fails when another
    // process holds a conflicting lock (an fcntl write lock, as office programs take, or an
    // flock lock), and holds an flock lock while open. A symbolic link is followed; what it
    // leads to must be a regular file.
    static File OpenExclusive(const std::wstring& path);
    // Creates the file for writing (readWrite: reading too), replacing an existing regular
    // file. Fails over a read-only file, a folder or a link. With readOnly the new file is
    // created without write permission bits (a new file only).
    static File Create(const std::wstring& path, bool readWrite = false, bool readOnly = false);

    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    std::int64_t Size() const;       // -1 on error
    bool Seek(std::int64_t offset);  // absolute position from the start
    std::int64_t Tell() const;
    // Reads up to n bytes at the current position; the number read, 0 at end of file, -1 on
    // error. Retries short reads until n bytes or end of file.
    std::int64_t Read(void* buffer, std::size_t n);
    // Reads up to n bytes at an absolute offset from the start, whatever the current position,
    // as Read does. The number read, 0 at or past the end of the file, -1 on error, a negative
    // offset and a file that cannot be positioned included. Whether the current position moves
    // is not defined.
    std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t n);
    // Writes all n bytes or fails.
    bool Write(const void* buffer, std::size_t n);
    // Cuts the file to `length` bytes, or extends it with zeros; the position is unchanged.
    bool SetLength(std::int64_t length);
    bool IsDisk() const;  // a regular file (seekable)

    struct Info {
        std::uint32_t attributes = 0;  // kAttr* bits
        std::int64_t size = 0;
        FileTime creation = 0;
        FileTime lastAccess = 0;
        FileTime lastWrite = 0;
    };
    bool GetInfo(Info& info) const;
    // A time of 0 leaves that time unchanged; the creation time cannot be set here and is
    // ignored.
    bool SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite);

private:
    explicit File(int fd) : fd_(fd) {}
    std::int64_t ReadFrom(std::int64_t offset, void* buffer, std::size_t n);
    int fd_ = -1;
};

}  // namespace platform
