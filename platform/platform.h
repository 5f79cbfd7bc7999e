// Operating-system services that the engine and the ZIP code need, each named after its
// effect, with one implementation for POSIX systems and one for Windows. Paths are wide
// strings (UTF-32 on POSIX systems, UTF-16 on Windows); on POSIX systems they are converted
// to the native form (UTF-8) only inside this layer, while Windows takes them as they are.
// Nothing outside platform/ calls the operating system for these services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class File;

// ---------------------------------------------------------------------------------------
// Text and paths

// The folder separator of file-system paths on this platform.
#ifdef _WIN32
inline constexpr wchar_t kSep = L'\\';
#else
inline constexpr wchar_t kSep = L'/';
#endif

// The length of the root an absolute path begins with: 1 for "/" on POSIX systems; on
// Windows 3 for a drive ("C:\"), 1 for a path from the current drive's root ("\Docs"), and
// all of "\\server\share\" or "\\?\C:\" for those forms. 0 for a relative path (on Windows
// also for "C:Docs", which is relative to the current folder of drive C).
std::size_t RootLength(std::wstring_view path);

// The path made absolute against the current directory. On POSIX systems an absolute path
// is kept as given; Windows also turns '/' into '\' and takes out "." and ".."
// (GetFullPathNameW). A relative path stays as given when the current directory cannot be
// read.
std::wstring FullPath(const std::wstring& path);

// Whether two paths are the same text as the file system compares names: exactly on POSIX
// systems; on Windows without regard to letter case (ordinal, as NTFS compares names).
// Neither path is made absolute or resolved.
bool SamePathText(std::wstring_view a, std::wstring_view b);

// Appends the separator unless the path already ends in one. An empty path stays empty:
// it names no folder, and must never turn into the root.
std::wstring WithTrailingSep(std::wstring path);

// Path conversion at the operating-system boundary on POSIX systems, and the narrow form
// of texts everywhere (program arguments, printed lines): UTF-8. Invalid sequences from the
// system are decoded losslessly enough to name the same file again. On Windows a wide text
// is UTF-16: a surrogate pair is one character, and a lone surrogate from U+DC80 to U+DCFF
// stands for the invalid byte it was decoded from.
std::string ToNative(const std::wstring& path);
std::wstring FromNative(const std::string& native);

// The narrow code page of ZIP member names: Windows-1252, where the five bytes that the
// code page leaves undefined map to U+0081, U+008D, U+008F, U+0090 and U+009D, so every
// byte sequence survives a round trip. Characters the code page lacks become '?' (one for each,
// a surrogate pair included, never a look-alike letter), and *lossy is set when that
// happened. On Windows these are MultiByteToWideChar and WideCharToMultiByte with code page
// 1252, whatever the system's own code page.
std::wstring AnsiToWide(std::string_view bytes);
std::string WideToAnsi(std::wstring_view text, bool* lossy = nullptr);

// Upper-cases the ASCII letters a to z only; every other character is left unchanged.
std::wstring AsciiUpper(std::wstring text);

// ---------------------------------------------------------------------------------------
// Failures of the machine
//
// Why the system refused to write, as far as it is the machine's doing and not the
// document's: a full disk, no room for more files, a quota, the file size limit, memory, a
// read-only or failing disk. A write, creation, copy or rename that fails for one of these
// reasons is recorded for the calling thread, so that the engine can tell the user what the
// machine cost, whichever layer the write was made in. A refusal that is the program's own
// business (a read-only file kept, a name that is taken) is no machine fault.
// Windows: GetLastError() of the failing call (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL,
// ERROR_DISK_QUOTA_EXCEEDED, ERROR_FILE_TOO_LARGE, ERROR_NOT_ENOUGH_MEMORY,
// ERROR_WRITE_PROTECT, ERROR_CRC, ERROR_TOO_MANY_OPEN_FILES).
enum class MachineFault {
    None,
    DiskFull,       // no space left
    NoMoreFiles,    // the disk can take no more files (inodes used up)
    QuotaExceeded,  // the user's disk quota is used up
    FileTooLarge,   // beyond the largest file the system or the process limit allows
    OutOfMemory,
    ReadOnlyDisk,
    DiskError,  // an input/output error of the device
    TooManyOpenFiles
};

// The first and the last machine fault this thread ran into since ClearMachineFaults, and
// how many there were (to tell whether a step of its own ran into one).
MachineFault FirstMachineFault();
MachineFault LastMachineFault();
std::uint64_t MachineFaultCount();
void ClearMachineFaults();
// Records a fault for this thread (for code that learns of one in another way, such as an
// allocation that failed).
void NoteMachineFault(MachineFault fault);

// ---------------------------------------------------------------------------------------
// Folders

// The user's private temporary folder, ending in the separator: $TMPDIR (or /tmp when it is
// unset or empty) followed by "ordwyn-<uid>", created with mode 0700. Empty when that folder
// cannot be made or is not private (a link, another owner, access for others). On Windows:
// the folder GetTempPathW names, followed by "ordwyn-<the user's SID>", created with access
// for the user alone; empty when it cannot be made, or is a link or junction.
std::wstring TempFolder();

// A folder of one repair's own: new, private (0700) and never touched by another run. It is
// made below TempFolder() as "run-XXXXXX"; when that folder cannot be had (another user made
// it first, or a link stands there), directly in $TMPDIR (or /tmp) as "ordwyn-<uid>-XXXXXX",
// with mkdtemp either way, so no one can have planted it. The folder is held by a lock for as
// long as this object has it; Remove (or the destructor) deletes it with everything in it.
// Folders that crashed runs left behind are deleted by ClearAbandonedWorkFolders, once
// nothing holds their lock and no file in them is in use.
// Windows: a folder of a random name below GetTempPathW (CreateDirectoryW fails when it
// exists), held by a lock file inside it opened without sharing; a leftover is one whose lock
// file can be deleted.
class WorkFolder {
public:
    enum class Problem {
        None,
        NotPrivate,  // no private folder could be made in the temporary folder
        Machine      // the system refused (a full disk, no more files); see fault
    };

    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Makes a new folder. IsOpen() tells whether it worked; otherwise problem() and fault()
    // say why and base() which folder it was.
    static WorkFolder Create();

    bool IsOpen() const { return !path_.empty(); }
    const std::wstring& Path() const { return path_; }  // ends in the separator
    Problem problem() const { return problem_; }
    MachineFault fault() const { return fault_; }
    // The temporary folder the work folder was (to be) made in.
    const std::wstring& base() const { return base_; }

    // Deletes the folder and everything in it (read-only files and links included, never
    // what a link leads to), then lets go of it.
    void Remove();

#ifdef _WIN32
    // The hidden lock file in the folder, held open without sharing while the folder is in
    // use and gone with it.
    static constexpr wchar_t kLockName[] = L"ordwyn-run.lock";
#endif

private:
    std::wstring path_;
    std::wstring base_;
#ifdef _WIN32
    void* lock_ = nullptr;  // the lock file's handle, opened without sharing
#else
    int lock_ = -1;
#endif
    Problem problem_ = Problem::None;
    MachineFault fault_ = MachineFault::None;
};

// Deletes the work folders that runs left behind: those no live process holds, and in which
// no file is in use (a document being repaired is never deleted, wherever it lies: call it
// once the document is open).
void ClearAbandonedWorkFolders();

// Free bytes for this user on the disk that holds the folder; -1 when it cannot be told.
// Windows: GetDiskFreeSpaceExW.
std::int64_t FreeSpace(const std::wstring& folder);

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
// the process (root included); on Windows it is the read-only attribute.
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

// Gives a file or folder another name, never replacing anything that exists at the new name.
// Fails across disks. Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
bool RenameNoReplace(const std::wstring& from, const std::wstring& to);

// How StoreNewFile went.
enum class StoreResult {
    Stored,
    NameTaken,  // something exists at the target: nothing was written, try another name
    Failed      // nothing is at the target; FirstMachineFault() tells a fault of the machine
};

// Puts the finished file `from` into place as `to`, whole or not at all: `to` never exists
// half-written, whatever happens to the process, and nothing that exists at `to` is ever
// replaced. On the same disk the file is moved (nothing is copied); otherwise it is copied
// (with copy_file_range where the system can) under a hidden temporary name beside `to`
// and then renamed to `to`. The new file gets the permission bits of `from` but none that
// `permissionsOf` lacks. `from` is gone afterwards when Stored, kept otherwise.
// Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING, and with MOVEFILE_COPY_ALLOWED
// replaced by CopyFileExW to the temporary name; the copy takes the destination's
// inherited permissions, made read-only when `permissionsOf` is.
StoreResult StoreNewFile(const std::wstring& from, const std::wstring& to,
                         const File& permissionsOf);

// ---------------------------------------------------------------------------------------
// Stopping a run from outside
//
// Ctrl+C, SIGTERM (a shutdown, `kill`) and SIGHUP (the terminal was closed) ask the run to
// stop once the document under way is finished. A second one ends the program at once: a
// copy that StoreNewFile is writing under its temporary name is deleted first, so the
// destination never keeps a part of one. SIGXFSZ (the file size limit, `ulimit -f`) is
// ignored, so a write past the limit fails and is reported like a full disk instead of
// ending the program without a word. `onFirst` runs inside the signal handler (it must be
// async-signal-safe).
// Windows: SetConsoleCtrlHandler for CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT and
// CTRL_SHUTDOWN_EVENT; there is no file size signal.
void InstallStopRequestHandlers(void (*onFirst)(int signal));
// True once a stop was asked for.
bool StopRequested();
// Only SIGXFSZ ignored (for the desktop program, which stops its runs by its own means).
void IgnoreFileSizeSignal();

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
    // leads to must be a regular file. On Windows: share mode 0, so it fails while any
    // other handle on the file is open, and keeps every other open out meanwhile.
    static File OpenExclusive(const std::wstring& path);
    // Creates the file for writing (readWrite: reading too), replacing an existing regular
    // file. Fails over a read-only file, a folder or a link. With readOnly the new file is
    // created without write permission bits (a new file only).
    static File Create(const std::wstring& path, bool readWrite = false, bool readOnly = false);

#ifdef _WIN32
    bool IsOpen() const { return handle_ != nullptr; }
#else
    bool IsOpen() const { return fd_ >= 0; }
#endif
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
        // The permission bits (0777); Windows: 0666, or 0444 for a read-only file.
        std::uint32_t permissions = 0;
        std::int64_t size = 0;
        FileTime creation = 0;
        FileTime lastAccess = 0;
        FileTime lastWrite = 0;
    };
    bool GetInfo(Info& info) const;
    // A time of 0 leaves that time unchanged. Only Windows sets the creation time; POSIX
    // systems cannot, and ignore it.
    bool SetTimes(FileTime creation, FileTime lastAccess, FileTime lastWrite);

private:
    std::int64_t ReadFrom(std::int64_t offset, void* buffer, std::size_t n);
#ifdef _WIN32
    explicit File(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // a HANDLE, never INVALID_HANDLE_VALUE
#else
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
#endif
};

}  // namespace platform
