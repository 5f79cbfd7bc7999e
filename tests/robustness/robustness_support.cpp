/*
 * Records folder trees as maps from relative path to stamp and compares two such maps, reads an
 * archive's member names from its central directory, and runs external programs as child
 * processes. TakeSnapshot walks the tree through Walk, which stamps each entry with StampOf before
 * it lists a folder. Differences then reports entries gone, changed or new. RunCli forks the
 * repair program with pipes for its output, and can hold it partway through by prefilling the
 * standard output pipe, calling onPause while the child is blocked.
 */
#include "tests/robustness/robustness_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace robustness {

namespace {

// Files up to this size are compared byte for byte; larger ones by size and times.
constexpr std::int64_t kCompareBytesUpTo = 1 << 20;

// A skip entry must equal the relative path exactly, and it drops that entry and everything below
// it. An entry that cannot be stamped, such as one removed meanwhile, is left out silently.
void Walk(const std::string& root, const std::string& relative,
          const std::vector<std::string>& skip, Snapshot& out) {
    for (const std::string& s : skip) {
        if (relative == s) {
            return;
        }
    }
    const std::string path = relative.empty() ? root : root + "/" + relative;
    const std::optional<Stamp> stamp = StampOf(path);
    if (!stamp) {
        return;
    }
    // The stamp uses lstat, so a link to a folder is never treated as a folder and never followed.
    out[relative] = *stamp;
    if (!S_ISDIR(stamp->mode)) {
        return;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Names are gathered and the handle closed before recursing, so only one DIR is open at any
    // depth.
    closedir(d);
    for (const std::string& name : names) {
        Walk(root, relative.empty() ? name : relative + "/" + name, skip, out);
    }
}

std::string Describe(const Stamp& s) {
    return "mode " + std::to_string(s.mode) + ", " + std::to_string(s.size) + " bytes, mtime " +
           std::to_string(s.mtimeNs) + ", ctime " + std::to_string(s.ctimeNs) + ", inode " +
           std::to_string(s.inode);
}

// An interrupted read is retried; end of file or any other error ends the loop with what was read
// so far.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

}  // namespace

std::optional<Stamp> StampOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    Stamp s;
    s.mode = st.st_mode;
    s.size = st.st_size;
    // Seconds and nanoseconds fold into one count: 2 s and 500 ns give 2000000500.
    s.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    s.ctimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(4096);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        // readlink adds no terminator and returns -1 on failure, which leaves linkTarget empty;
        // targets longer than 4096 bytes are cut.
        s.linkTarget.assign(target.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode) && st.st_size <= kCompareBytesUpTo &&
               (st.st_mode & S_IRUSR) != 0) {
        // Larger, unreadable or non-regular files keep bytes empty, so only size, mode, times and
        // inode tell a change.
        s.bytes = testsupport::ReadFileBytes(platform::FromNative(path));
    }
    return s;
}

Snapshot TakeSnapshot(const std::string& root, const std::vector<std::string>& skip) {
    Snapshot out;
    Walk(root, "", skip, out);
    return out;
}

std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> lines;
    for (const auto& [path, stamp] : before) {
        const auto it = after.find(path);
        if (it == after.end()) {
            lines.push_back("gone: " + path);
        } else if (!(it->second == stamp)) {
            // A folder's times change when its entries do; the entries tell that story.
            const bool folder = S_ISDIR(stamp.mode) && S_ISDIR(it->second.mode);
            // A folder is reported only when its mode or inode differs; changes to its size or
            // times alone are ignored.
            if (!folder || stamp.mode != it->second.mode || stamp.inode != it->second.inode) {
                lines.push_back("changed: " + path + " (" + Describe(stamp) + " -> " +
                                Describe(it->second) + ")");
            }
        }
    }
    for (const auto& [path, stamp] : after) {
        if (before.count(path) == 0) {
            lines.push_back("new: " + path);
        }
    }
    return lines;
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits children before their folder, so rmdir finds it empty, and FTW_PHYS unlinks
    // links instead of following them. A nonzero result from the callback ends the walk at the
    // first failure.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int type, FTW*) {
            return type == FTW_DP ? rmdir(entry) : unlink(entry);
        },
        16, FTW_PHYS | FTW_DEPTH);
}

bool UnzipTestPasses(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // An exit of 127, when unzip cannot be started, also counts as a failed check.
        execlp("unzip", "unzip", "-tqq", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::vector<std::string>> MemberNames(const std::string& path) {
    using testsupport::Get16;
    using testsupport::Get32;
    const auto bytes = testsupport::ReadFileBytes(platform::FromNative(path));
    if (!bytes || bytes->size() < 22) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& b = *bytes;
    // This expects the end record in the last 22 bytes, so an archive with a trailing comment
    // yields nullopt.
    const std::size_t end = b.size() - 22;
    if (Get32(b, end) != testsupport::kEndRecordSig) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::size_t pos = Get32(b, end + 16);
    // The entry count is read at end+10 and the directory offset at end+16. Each record has 46
    // fixed bytes, with the name length at +28 and the extra and comment lengths at +30 and +32.
    // For example, an 11-byte name with no extra or comment moves pos on by 57.
    for (std::size_t i = 0, n = Get16(b, end + 10); i < n; ++i) {
        if (pos + 46 > b.size() || Get32(b, pos) != testsupport::kCentralRecordSig) {
            return std::nullopt;
        }
        const std::size_t nameLength = Get16(b, pos + 28);
        if (pos + 46 + nameLength > b.size()) {
            return std::nullopt;
        }
        names.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(pos + 46),
                           b.begin() + static_cast<std::ptrdiff_t>(pos + 46 + nameLength));
        pos += 46 + nameLength + Get16(b, pos + 30) + Get16(b, pos + 32);
    }
    return names;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& tmpdir,
                 const std::string& cwd, const std::string& pauseAfter,
                 const std::function<void()>& onPause) {
    CliResult result;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return result;
    }
    // To hold the program at a point of its output, the pipe is filled beforehand so that
    // exactly the expected text still fits: its next write then blocks until we read.
    std::size_t filler = 0;
    if (!pauseAfter.empty()) {
        const int capacity = fcntl(out[1], F_GETPIPE_SZ);
        if (capacity <= 0 || pauseAfter.size() > static_cast<std::size_t>(capacity)) {
            return result;
        }
        // For example, a capacity of 65536 and a 100-byte pauseAfter give 65436 filler bytes: 15
        // full pages and one of 3996.
        filler = static_cast<std::size_t>(capacity) - pauseAfter.size();
        const std::string page(4096, '#');
        for (std::size_t left = filler; left > 0;) {
            const std::size_t n = std::min(left, page.size());
            if (write(out[1], page.data(), n) != static_cast<ssize_t>(n)) {
                return result;
            }
            left -= n;
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        setenv("TMPDIR", tmpdir.c_str(), 1);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // With standard input on /dev/null, the program can never wait for keyboard input.
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ORDWYN_REPAIR_BINARY));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(ORDWYN_REPAIR_BINARY, argv.data());
        _exit(127);
    }
    // The parent closes its write ends so that ReadAll sees end of file once the child exits.
    close(out[1]);
    close(err[1]);
    if (!pauseAfter.empty()) {
        // Wait until the pipe is full, that is until the program wrote the expected text.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int queued = 0;
        // FIONREAD reports the queued bytes. After 60 seconds the wait gives up, and onPause still
        // runs.
        while (std::chrono::steady_clock::now() < deadline) {
            if (ioctl(out[0], FIONREAD, &queued) == 0 &&
                static_cast<std::size_t>(queued) >= filler + pauseAfter.size()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (onPause) {
            onPause();
        }
    }
    // Standard error is small; standard output is read to its end first.
    std::string text = ReadAll(out[0]);
    // The filler written beforehand is dropped, so out holds only the program's own output.
    result.out = text.size() >= filler ? text.substr(filler) : text;
    result.err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives its number negated, for example -15 for SIGTERM.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

}  // namespace robustness
