// Changing the length of an open file.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

bool File::SetLength(std::int64_t length) {
    if (fd_ < 0 || length < 0) {
        errno = fd_ < 0 ? EBADF : EINVAL;
        return false;
    }
    while (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
