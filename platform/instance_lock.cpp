#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

InstanceLock::InstanceLock(const std::wstring& name) {
    // Close-on-exec: a program started from here (a browser) must not inherit the lock and
    // keep it after this process has ended.
    const int fd = ::open(ToNative(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        result_ = Result::OtherError;
        return;
    }
    handle_ = fd;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        result_ = Result::Acquired;
    } else {
        result_ = errno == EWOULDBLOCK ? Result::AlreadyExists : Result::OtherError;
    }
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

}  // namespace platform
