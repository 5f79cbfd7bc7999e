// What tests make of the operating system's own facilities, the same way on every system
// the tests run on: symbolic links, file times, the name of the private temporary folder,
// and a file that another process holds open as an office program holds a document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

// Makes a symbolic link at `link` that leads to `target`, taken as given (relative to the
// link's folder, or absolute). False when this process may not make links (Windows without
// the privilege or developer mode); tests then skip what needs one.
bool MakeSymlink(const std::wstring& target, const std::wstring& link);

// Sets the last-write and last-access times of a file, a read-only one included.
bool SetFileTimes(const std::wstring& path, platform::FileTime time);

// The room a file takes on disk (less than its size when it is sparse); -1 on error.
std::int64_t AllocatedBytes(const std::wstring& path);

// The name of the user's own folder that the layer makes below the temporary folder:
// "ordwyn-<uid>", on Windows "ordwyn-<the user's SID>".
std::wstring OwnTempFolderName();

// True when the program runs under Wine rather than on Windows itself.
bool UnderWine();

// Another process that holds a file open the way office programs hold a document: with a
// write lock (fcntl) or an flock lock on POSIX systems, with share mode 0 on Windows.
class HeldOpen {
public:
    enum class Kind { FcntlWriteLock, Flock, ShareNone };
    // The kinds this system has.
    static std::vector<Kind> Kinds();

    HeldOpen(const std::wstring& path, Kind kind);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // True once the other process holds the file.
    bool Held() const { return held_; }
    // Lets the file go and waits until the other process has ended.
    void Release();

private:
    bool held_ = false;
#ifdef _WIN32
    void* release_ = nullptr;  // HANDLEs: the helper's input, its output, the process
    void* report_ = nullptr;
    void* process_ = nullptr;
    void* thread_ = nullptr;
#else
    int child_ = -1;
#endif
};

const char* ToString(HeldOpen::Kind kind);

}  // namespace testsupport
