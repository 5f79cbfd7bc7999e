// Shared by the fuzz targets: a private folder per process, whole-file helpers and a hard
// stop when a target finds something wrong. A target runs thousands of inputs in one
// process, so everything it makes lives below one folder that goes away at exit.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>

namespace fuzzsupport {

// Ends the process the way a sanitizer finding would, so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                         \
    do {                                                                         \
        if (!(cond))                                                             \
            ::fuzzsupport::Fail(#cond " (" __FILE__ ":" FUZZ_STR(__LINE__) ")"); \
    } while (0)
#define FUZZ_STR(x) FUZZ_STR2(x)
#define FUZZ_STR2(x) #x

inline int MakeWritable(const char* path, const struct stat* st, int type, FTW*) {
    if (type == FTW_D || type == FTW_DNR) {
        chmod(path, (st->st_mode & 07777) | S_IRWXU);
    }
    return 0;
}

inline int RemoveEntry(const char* path, const struct stat*, int type, FTW*) {
    if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
        rmdir(path);
    } else {
        unlink(path);
    }
    return 0;
}

// Removes a tree, read-only parts included; links are removed, never followed.
inline void RemoveTree(const std::string& path) {
    nftw(path.c_str(), MakeWritable, 16, FTW_PHYS);
    nftw(path.c_str(), RemoveEntry, 16, FTW_PHYS | FTW_DEPTH);
}

// The names in a folder, without "." and "..".
inline std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    return names;
}

// Empties a folder and keeps it.
inline void EmptyFolder(const std::string& folder) {
    for (const std::string& name : Entries(folder)) {
        RemoveTree(folder + "/" + name);
    }
}

inline void MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) {
        Fail("cannot make a folder of the fuzz run");
    }
}

inline bool WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && ok;
}

inline bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::uint8_t buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    close(fd);
    return n == 0;
}

// A fresh folder of this process under $TMPDIR (or /tmp), removed when the process exits
// normally. The caller's TMPDIR is read before any target changes it.
inline const std::string& PrivateRoot() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string& root = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
        pattern += "/ordwyn-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            Fail("cannot make the private folder of the fuzz run");
        }
        std::atexit([] { RemoveTree(PrivateRoot()); });
        return std::string(buffer.data());
    }());
    return root;
}

}  // namespace fuzzsupport
