// Work folders: one private folder per repair below the user's temporary folder, held by a
// lock for as long as the repair runs, so that repairs running at once (two ordwyn-repair
// processes, or the desktop program beside one) never meet, and so that what a crashed run
// left behind can be told from a folder in use.
//
// The lock is an flock lock on the folder itself. A folder is made with mkdtemp, opened and
// locked; between the two another run's clearing may take the lock and delete the still
// empty folder, so the maker checks that what it locked is still there under its name, and
// makes another folder otherwise. The clearing only deletes a folder whose lock it holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr char kRunPrefix[] = "run-";
constexpr int kAttempts = 16;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The names in a folder (without "." and ".."); false when it cannot be listed.
bool NamesIn(int dirFd, std::vector<std::string>& names) {
    names.clear();
    const int copy = dup(dirFd);
    if (copy < 0) {
        return false;
    }
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    rewinddir(dir);
    bool ok = true;
    while (true) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    return ok;
}

int OpenFolderAt(int parentFd, const char* name) {
    return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A regular file that another open holds an flock lock on, or an fcntl write lock: a
// document being repaired (read by this or another process), or a file another program has
// open for writing. Such a tree is left alone.
bool FileInUse(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool inUse = false;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        inUse = true;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        inUse = true;
    }
    close(fd);
    return inUse;
}

bool TreeHasFileInUse(int dirFd) {
    std::vector<std::string> names;
    if (!NamesIn(dirFd, names)) {
        return true;  // cannot tell: keep it
    }
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = OpenFolderAt(dirFd, name.c_str());
            const bool used = sub < 0 || TreeHasFileInUse(sub);
            if (sub >= 0) {
                close(sub);
            }
            if (used) {
                return true;
            }
        } else if (S_ISREG(st.st_mode) && FileInUse(dirFd, name.c_str())) {
            return true;
        }
    }
    return false;
}

// Takes the folder `name` in parentFd when no live run holds it and nothing in it is in use,
// and deletes it.
void ClearIfAbandoned(int parentFd, const std::string& name) {
    const int fd = OpenFolderAt(parentFd, name.c_str());
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0 &&
        !TreeHasFileInUse(fd) && detail::RemoveTreeContents(fd)) {
        unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
    }
    close(fd);  // lets go of the lock too
}

// The folders in `folder` whose names begin with `prefix` and that are this user's private
// folders (never a link, never another user's).
void ClearAbandonedIn(const std::string& folder, const std::string& prefix) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<std::string> names;
    NamesIn(fd, names);
    for (const std::string& name : names) {
        struct stat st {};
        if (StartsWith(name, prefix) && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
            ClearIfAbandoned(fd, name);
        }
    }
    close(fd);
}

}  // namespace

namespace detail {

bool RemoveTreeContents(int dirFd) {
    std::vector<std::string> names;
    if (!NamesIn(dirFd, names)) {
        return false;
    }
    bool all = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = OpenFolderAt(dirFd, name.c_str());
            if (sub < 0) {
                all = false;
                continue;
            }
            // A folder without the owner's write permission keeps its entries otherwise.
            fchmod(sub, 0700);
            const bool emptied = RemoveTreeContents(sub);
            close(sub);
            all = emptied && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && all;
        } else {
            all = unlinkat(dirFd, name.c_str(), 0) == 0 && all;
        }
    }
    return all;
}

}  // namespace detail

WorkFolder::~WorkFolder() {
    Remove();
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::move(other.path_)),
      base_(std::move(other.base_)),
      lock_(other.lock_),
      problem_(other.problem_),
      fault_(other.fault_) {
    other.path_.clear();
    other.lock_ = -1;
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::move(other.path_);
        base_ = std::move(other.base_);
        lock_ = other.lock_;
        problem_ = other.problem_;
        fault_ = other.fault_;
        other.path_.clear();
        other.lock_ = -1;
    }
    return *this;
}

WorkFolder WorkFolder::Create() {
    WorkFolder work;
    const std::string base = detail::TempBase();
    const std::string slash = base == "/" ? "" : "/";
    work.base_ = FromNative(base);

    // Makes a folder from the template (ending in XXXXXX) and locks it.
    auto makeFrom = [&](const std::string& pattern) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            std::string path = pattern;
            if (fault::detail::Armed() && !fault::detail::BeforeCreate(FromNative(path))) {
                work.fault_ = FirstMachineFault();
                return false;
            }
            if (mkdtemp(path.data()) == nullptr) {
                work.fault_ = detail::FaultOfErrno(errno, path);
                detail::RecordErrno(path);
                return false;
            }
            chmod(path.c_str(), 0700);  // a strict umask may have taken the owner's rights
            const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                continue;  // cleared by another run before it could be locked
            }
            // A file system without flock cannot lock; the clearing cannot lock there either,
            // so it never takes the folder.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                close(fd);
                continue;
            }
            struct stat locked {};
            struct stat named {};
            if (fstat(fd, &locked) != 0 || locked.st_nlink == 0 ||
                lstat(path.c_str(), &named) != 0 || named.st_ino != locked.st_ino ||
                named.st_dev != locked.st_dev) {
                close(fd);
                continue;
            }
            work.path_ = FromNative(path + "/");
            work.lock_ = fd;
            return true;
        }
        return false;
    };

    const std::wstring user = TempFolder();
    if (!user.empty()) {
        if (makeFrom(ToNative(user) + kRunPrefix + "XXXXXX")) {
            return work;
        }
    } else if (makeFrom(base + slash + detail::UserFolderName() + "-XXXXXX")) {
        // The user's own folder cannot be had (another user, or a link, took its name): a
        // new private folder stands in for it, made where no one could have planted it.
        return work;
    }
    work.problem_ = work.fault_ != MachineFault::None ? Problem::Machine : Problem::NotPrivate;
    return work;
}

void WorkFolder::Remove() {
    if (lock_ >= 0) {
        detail::RemoveTreeContents(lock_);
        const std::string native = ToNative(path_);
        rmdir(native.c_str());
        close(lock_);
        lock_ = -1;
    }
    path_.clear();
}

void ClearAbandonedWorkFolders() {
    const std::wstring user = TempFolder();
    if (!user.empty()) {
        ClearAbandonedIn(ToNative(user), kRunPrefix);
    }
    ClearAbandonedIn(detail::TempBase(), detail::UserFolderName() + "-");
}

std::int64_t FreeSpace(const std::wstring& folder) {
    if (fault::detail::Armed()) {
        const std::int64_t given = fault::detail::FreeSpaceOverride();
        if (given >= 0) {
            return given;
        }
    }
    struct statvfs vfs {};
    if (folder.empty() || statvfs(ToNative(folder).c_str(), &vfs) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

}  // namespace platform
