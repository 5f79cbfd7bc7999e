// The single running copy on Windows: a named mutex, which the system takes away with the
// last process that has it open.
#include "platform/instance_lock.h"

#include "platform/win32.h"

namespace platform {

InstanceLock::InstanceLock(const std::wstring& name) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        // Another user's mutex of that name, which this user may not open.
        result_ = Result::OtherError;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    result_ = GetLastError() == ERROR_ALREADY_EXISTS ? Result::AlreadyExists : Result::Acquired;
}

InstanceLock::~InstanceLock() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

}  // namespace platform
