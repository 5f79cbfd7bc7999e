// Inside this layer only: how a failed system call becomes a machine fault of the thread, and
// where the temporary folders live.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform::detail {

// The machine fault an errno value stands for; None for refusals that are the program's own
// business (EACCES, EEXIST, ENOENT, ...). ENOSPC is told apart by the disk that holds `path`:
// no free inodes there means no room for more files.
MachineFault FaultOfErrno(int error, const std::string& nativePath);

// Records the fault that errno (as it is now) stands for, for the calling thread; errno is
// left as it was.
void RecordErrno(const std::string& nativePath);

// The errno value that stands for a fault (for the test seam, which fails calls itself).
int ErrnoOfFault(MachineFault fault);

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

}  // namespace platform::detail
