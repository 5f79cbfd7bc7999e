// A lock that one process of the machine holds at a time, for the desktop program's single
// running copy. It ends with the process that holds it, so a crash leaves no stale lock.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class InstanceLock {
public:
    enum class Result { Acquired, AlreadyExists, OtherError };

    // POSIX systems: `name` is the path of a lock file, opened (made when missing) without
    // following a link and locked with flock. Windows: the name of a mutex ("Global\..." for
    // every session of the machine). AlreadyExists when another holder has it; OtherError
    // when it cannot be opened at all (another user's file or mutex).
    explicit InstanceLock(const std::wstring& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result Outcome() const { return result_; }

private:
    std::intptr_t handle_ = -1;  // the file descriptor, or the mutex's HANDLE
    Result result_ = Result::OtherError;
};

}  // namespace platform
