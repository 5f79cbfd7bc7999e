// Putting a finished file into place without ever leaving half of it under its name, and
// without replacing anything.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Gives `from` the name `to` unless something exists there. 0 on success, otherwise the
// errno value: EEXIST when the name is taken, EXDEV across disks.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // A file system that cannot rename without replacing (network shares): a second link
    // cannot replace anything either.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    // Neither (some FAT and FUSE file systems): look, then rename. The moment between the
    // two is the only one in which another program's new file could be replaced.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
        return EEXIST;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Blocks the stop signals while the temporary copy is made and remembered, so that a
// program ended in between leaves none behind.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t old_;
};

StoreResult CopyThenRename(const std::string& from, const std::string& to, mode_t mode) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return StoreResult::Failed;
    }
    const std::string::size_type cut = to.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string() : to.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? to : to.substr(cut + 1);
    // Hidden, and named after the copy it becomes, so that a user who finds one knows what
    // it was.
    std::string temp = folder + "." + name + ".part-XXXXXX";
    int out = -1;
    {
        StopSignalsBlocked blocked;
        out = mkostemp(temp.data(), O_CLOEXEC);
        if (out >= 0) {
            detail::SetPartialCopy(temp);
        }
    }
    if (out < 0) {
        detail::RecordErrno(temp);
        close(in);
        return StoreResult::Failed;
    }
    bool ok = detail::CopyFdContent(in, out, temp);
    if (ok && fchmod(out, mode) != 0) {
        ok = false;
    }
    if (close(out) != 0 && ok) {
        detail::RecordErrno(temp);  // a network disk may tell of a full disk only now
        ok = false;
    }
    close(in);
    StoreResult result = StoreResult::Failed;
    if (ok) {
        const int error = RenameWithoutReplacing(temp, to);
        if (error == 0) {
            result = StoreResult::Stored;
        } else if (error == EEXIST) {
            result = StoreResult::NameTaken;
        } else {
            errno = error;
            detail::RecordErrno(to);
        }
    }
    {
        StopSignalsBlocked blocked;
        if (result != StoreResult::Stored) {
            unlink(temp.c_str());
        }
        detail::SetPartialCopy({});
    }
    if (result == StoreResult::Stored) {
        unlink(from.c_str());
    }
    return result;
}

}  // namespace

bool RenameNoReplace(const std::wstring& from, const std::wstring& to) {
    if (from.empty() || to.empty()) {
        errno = ENOENT;
        return false;
    }
    // No test seam here: a rename needs no room, and is what a full disk still allows.
    const std::string target = ToNative(to);
    const int error = RenameWithoutReplacing(ToNative(from), target);
    if (error != 0) {
        errno = error;
        detail::RecordErrno(target);
        return false;
    }
    return true;
}

StoreResult StoreNewFile(const std::wstring& from, const std::wstring& to,
                         const File& permissionsOf) {
    if (from.empty() || to.empty()) {
        return StoreResult::Failed;
    }
    const std::string source = ToNative(from);
    const std::string target = ToNative(to);
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return StoreResult::Failed;
    }
    // The copy of a private document stays private: never more permission bits than the
    // document has.
    File::Info info;
    mode_t allowed = 0777;
    if (permissionsOf.GetInfo(info)) {
        allowed = static_cast<mode_t>(info.permissions);
    }
    const mode_t mode = st.st_mode & 0777 & allowed;

    if (fault::detail::Armed() && !fault::detail::BeforeCreate(to)) {
        return StoreResult::Failed;
    }
    if (!(fault::detail::Armed() && fault::detail::StoreMustCopy())) {
        if (chmod(source.c_str(), mode) != 0) {
            return StoreResult::Failed;
        }
        const int error = RenameWithoutReplacing(source, target);
        if (error == 0) {
            return StoreResult::Stored;
        }
        if (error == EEXIST) {
            return StoreResult::NameTaken;
        }
        if (error != EXDEV) {
            errno = error;
            detail::RecordErrno(target);
            return StoreResult::Failed;
        }
    }
    return CopyThenRename(source, target, mode);
}

}  // namespace platform
