/*
 * Gives tests one call per system facility, with a Windows body and a POSIX body chosen at compile
 * time behind the same names. HeldOpen starts a second process that opens or locks the file and
 * reports through a pipe whether it succeeded. That process stays alive until Release, which the
 * destructor also calls. Setup failures become nonfatal failures of the running test and leave
 * Held() false.
 */
#include "tests/support/os_facts.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <memory>

#include "platform/win32.h"
// After <windows.h>, which it builds on.
#include <sddl.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

const char* ToString(HeldOpen::Kind kind) {
    switch (kind) {
        case HeldOpen::Kind::FcntlWriteLock:
            return "FcntlWriteLock";
        case HeldOpen::Kind::Flock:
            return "Flock";
        case HeldOpen::Kind::ShareNone:
            return "ShareNone";
    }
    // Reached only for a value outside the three enumerators, as when an integer is cast to Kind.
    return "?";
}

#ifdef _WIN32

namespace {

HANDLE H(void* handle) {
    return static_cast<HANDLE>(handle);
}

}  // namespace

bool MakeSymlink(const std::wstring& target, const std::wstring& link) {
    // The link's kind (file or folder) comes from what it leads to, seen from its folder.
    std::wstring seen = target;
    if (platform::RootLength(target) == 0) {
        // A relative target is looked up in the link's folder: link C:\t\x and target a.odt give
        // C:\t\a.odt. When link has no separator, find_last_of gives npos, npos + 1 is 0, and the
        // target is looked up as it stands.
        seen = link.substr(0, link.find_last_of(L"\\/") + 1) + target;
    }
    const DWORD attributes = GetFileAttributesW(seen.c_str());
    // An unreadable or missing target gets a file link, since only a seen folder adds the
    // directory flag.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return false;
    }
    // A link that the system does not show as one (Wine keeps links as the host's own, and a
    // dangling or folder link then looks missing or plain) would test nothing: take it away.
    const DWORD seenAs = GetFileAttributesW(link.c_str());
    if (seenAs == INVALID_FILE_ATTRIBUTES || (seenAs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        if (!DeleteFileW(link.c_str())) {
            // DeleteFileW does not remove a folder link, so RemoveDirectoryW is tried next.
            RemoveDirectoryW(link.c_str());
        }
        return false;
    }
    return true;
}

bool SetFileTimes(const std::wstring& path, platform::FileTime time) {
    // Attributes may be written to a read-only file; its data may not.
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const auto bits = static_cast<std::uint64_t>(time);
    // FILETIME holds the 64-bit count as two 32-bit halves, low half first.
    const FILETIME ft{static_cast<DWORD>(bits & 0xFFFFFFFFu), static_cast<DWORD>(bits >> 32)};
    // Creation time is left unchanged; last access and last write both get the new value.
    const bool ok = SetFileTime(file, nullptr, &ft, &ft) != FALSE;
    CloseHandle(file);
    return ok;
}

std::int64_t AllocatedBytes(const std::wstring& path) {
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
    // A low word equal to INVALID_FILE_SIZE can be a real part of a large size, so it counts as an
    // error only when GetLastError reports one.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return -1;
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

std::wstring OwnTempFolderName() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    // This first call fails on purpose; it only reports the buffer size that TokenUser needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<BYTE[]>(size);
    wchar_t* text = nullptr;
    std::wstring name;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        name = L"ordwyn-" + std::wstring(text);
        LocalFree(text);
    }
    CloseHandle(token);
    // Empty when the token or its SID could not be read.
    return name;
}

bool UnderWine() {
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<HeldOpen::Kind> HeldOpen::Kinds() {
    return {Kind::ShareNone};
}

// ordwyn-hold-open.exe, built beside every test program, opens the file with share mode 0
// and says "held"; any input, or the end of it, lets it go.
HeldOpen::HeldOpen(const std::wstring& path, Kind kind) {
    // EXPECT_EQ only records a failure; construction still goes on with share mode 0.
    EXPECT_EQ(kind, Kind::ShareNone) << "Windows has no such lock";
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring helper(self, n);
    // The helper is looked for in the folder of the running program.
    helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"ordwyn-hold-open.exe";

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    HANDLE release = nullptr;
    HANDLE report = nullptr;
    // childIn becomes the helper's standard input and release is our writing end; closing release
    // gives the helper the end of its input.
    if (!CreatePipe(&childIn, &release, &inherit, 0)) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    // Stored at once, so Release still closes it when a later step fails.
    release_ = release;
    if (!CreatePipe(&report, &childOut, &inherit, 0)) {
        ADD_FAILURE() << "no pipe";
        CloseHandle(childIn);
        return;
    }
    report_ = report;
    // Our own ends must not be inherited. A copy of release in the helper would keep its input
    // open, and closing ours would then no longer let it go.
    SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(report, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + helper + L"\" \"" + path + L"\"";
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process) != FALSE;
    // The parent drops its copies of the helper's ends, so reading report sees an end once the
    // helper exits.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!started) {
        ADD_FAILURE() << "cannot start " << platform::ToNative(helper);
        return;
    }
    process_ = process.hProcess;
    thread_ = process.hThread;
    char line[8] = {};
    DWORD got = 0;
    // Blocks until the helper writes four bytes or exits; anything but exactly "held" leaves
    // Held() false.
    held_ = ReadFile(report, line, 4, &got, nullptr) && got == 4 && std::string(line, 4) == "held";
}

void HeldOpen::Release() {
    if (release_ != nullptr) {
        CloseHandle(H(release_));
        release_ = nullptr;
    }
    if (process_ != nullptr) {
        // Waits at most ten seconds for the helper to end after its input closes, then closes the
        // handles either way.
        WaitForSingleObject(H(process_), 10'000);
        CloseHandle(H(process_));
        CloseHandle(H(thread_));
        process_ = thread_ = nullptr;
    }
    if (report_ != nullptr) {
        CloseHandle(H(report_));
        report_ = nullptr;
    }
}

#else

bool MakeSymlink(const std::wstring& target, const std::wstring& link) {
    // The target text is stored as given, so a relative one resolves from the link's folder.
    return symlink(platform::ToNative(target).c_str(), platform::ToNative(link).c_str()) == 0;
}

bool SetFileTimes(const std::wstring& path, platform::FileTime time) {
    const std::int64_t seconds = platform::UnixSecondsFromFileTime(time);
    // The ticks left over after whole seconds are 100 ns each: a remainder of 7 ticks gives 700
    // ns.
    const long nanoseconds = static_cast<long>((time - platform::FileTimeFromUnix(seconds)) * 100);
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    // Flags 0 make utimensat follow a symbolic link at path; the first entry is the access time,
    // the second the modification time.
    return utimensat(AT_FDCWD, platform::ToNative(path).c_str(), times, 0) == 0;
}

std::int64_t AllocatedBytes(const std::wstring& path) {
    struct stat st {};
    if (stat(platform::ToNative(path).c_str(), &st) != 0) {
        return -1;
    }
    // st_blocks counts 512-byte units, whatever the file system's block size.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

std::wstring OwnTempFolderName() {
    return L"ordwyn-" + std::to_wstring(geteuid());
}

bool UnderWine() {
    return false;
}

std::vector<HeldOpen::Kind> HeldOpen::Kinds() {
    return {Kind::FcntlWriteLock, Kind::Flock};
}

// A child process takes the lock, says so through a pipe and waits to be killed.
HeldOpen::HeldOpen(const std::wstring& path, Kind kind) {
    EXPECT_NE(kind, Kind::ShareNone) << "POSIX systems have no share modes";
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    const pid_t child = fork();
    // Only the forked child runs this branch, and it ends through _exit without returning into the
    // test.
    if (child == 0) {
        const int fd = open(platform::ToNative(path).c_str(), O_RDWR);
        bool locked = false;
        if (kind == Kind::FcntlWriteLock) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            // A zeroed flock with l_len 0 covers the whole file; F_SETLK fails at once rather than
            // waiting when another lock is in the way.
            locked = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
        } else {
            locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
        }
        // One byte tells the parent the outcome; 'n' also covers a file that could not be opened.
        const char c = locked ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) {
            _exit(1);
        }
        // The child sleeps with the lock until a signal ends it; both kinds of lock go with the
        // process.
        pause();
        _exit(0);
    }
    char c = 0;
    // read blocks until the child writes its byte; after a failed fork nothing is read.
    const bool reported = child > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    if (child < 0) {
        ADD_FAILURE() << "cannot fork";
        return;
    }
    child_ = child;
    held_ = reported && c == 'y';
}

void HeldOpen::Release() {
    if (child_ > 0) {
        // SIGKILL cannot be caught, and waitpid reaps the child, so the lock is gone when Release
        // returns.
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        // Reset so that a second Release, or the destructor after one, does nothing.
        child_ = -1;
    }
}

#endif

HeldOpen::~HeldOpen() {
    Release();
}

}  // namespace testsupport
