// Inside this layer only: how a failed system call becomes a machine fault of the thread, and
// where the temporary folders live.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform::detail {

// The errno value that stands for a fault (for the test seam, which fails calls itself).
int ErrnoOfFault(MachineFault fault);

#ifdef _WIN32

// The machine fault a Windows error code (GetLastError) stands for; None for refusals that
// are the program's own business (ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ...).
MachineFault FaultOfSystemError(unsigned long error);

// Records the fault that GetLastError() (as it is now) stands for, for the calling thread;
// the last error is left as it was.
void RecordLastError();

// The folder GetTempPathW names, without a trailing separator (but for a root alone); empty
// when the system cannot tell.
std::wstring TempBase();
// The name of the user's own folder in it: "ordwyn-<the user's SID>"; empty when the SID
// cannot be read.
std::wstring UserFolderName();
// Makes a folder with full control for this user alone, nothing inherited from its parent.
// False when it exists already (ERROR_ALREADY_EXISTS) or cannot be made.
bool CreatePrivateFolder(const std::wstring& path);

// Deletes everything in the folder (not the folder itself) but the entry named `keep` (may
// be empty): links and junctions are removed, never followed, and read-only entries go too.
// False when something stayed.
bool RemoveTreeContents(const std::wstring& folder, const std::wstring& keep);

// Remembered for the console handler: the path of the copy StoreNewFile is writing under a
// temporary name, to delete when the program is ended during the copy. Empty: none.
void SetPartialCopy(const std::wstring& path);

#else

// The machine fault an errno value stands for; None for refusals that are the program's own
// business (EACCES, EEXIST, ENOENT, ...). ENOSPC is told apart by the disk that holds `path`:
// no free inodes there means no room for more files.
MachineFault FaultOfErrno(int error, const std::string& nativePath);

// Records the fault that errno (as it is now) stands for, for the calling thread; errno is
// left as it was.
void RecordErrno(const std::string& nativePath);

// Writes all n bytes to fd, going on after interrupted and short writes; false on an error,
// with errno as the write left it.
bool WriteAllFd(int fd, const char* data, std::size_t n);

// Copies the rest of `in` from its offset to the end to `out`: in the kernel where the two
// allow it, through a buffer otherwise and whenever the test seam is armed. A failed write
// is recorded against `target`; false on any failure, with errno as it left it.
bool CopyFdContent(int in, int out, const std::string& target);

// The folder temporary folders are made in: $TMPDIR when it is an absolute path, /tmp
// otherwise; without a trailing '/' (except for the root itself).
std::string TempBase();
// The name of the user's own folder in it: "ordwyn-<uid>".
std::string UserFolderName();

// Deletes the tree below the folder open as dirFd (not the folder itself): links are
// removed, never followed, and read-only entries go too. False when something stayed.
bool RemoveTreeContents(int dirFd);

// Remembered for the signal handlers: the path of the copy StoreNewFile is writing under a
// temporary name, to delete when the program is ended during the copy. Empty: none.
void SetPartialCopy(const std::string& nativePath);

#endif

}  // namespace platform::detail
