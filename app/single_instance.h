// One running copy per machine. The lock is a file in the system's temporary folder,
// locked with flock for the life of the process (on Windows the named mutex itself): it
// ends with the process, so a crash leaves no stale lock behind.
#pragma once

#include <memory>
#include <string>

#include "platform/instance_lock.h"

// The lock's machine-wide name.
inline constexpr char kSingleInstanceName[] = "Global\\{5C1E7A2D-93B4-4F08-A6D1-2E7B0C94F3A8}";
// What the system said when the lock was taken; the codes of the named object it stands for.
enum class LockResult : int {
    Acquired = 0,
    AlreadyExists = 183,  // another copy holds the lock
    OtherError = 1,       // the lock could not be opened (e.g. another user's file)
};

class CSingleInstanceLock {
public:
    // Opens (creating when missing) folder + the name with "Global\" written "Global-",
    // without following a link, and tries to lock it. On Windows the mutex of that name is
    // taken and the folder plays no part.
    CSingleInstanceLock(const std::string& folder, const std::string& name);
    ~CSingleInstanceLock();
    CSingleInstanceLock(const CSingleInstanceLock&) = delete;
    CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

    LockResult Result() const { return m_result; }
    const std::string& Path() const { return m_path; }

    // The file name of a lock name.
    static std::string FileNameFor(const std::string& name);

private:
    std::unique_ptr<platform::InstanceLock> m_lock;
    LockResult m_result = LockResult::OtherError;
    std::string m_path;
};

// The program's own lock, taken during static initialisation, before any start-up code.
const CSingleInstanceLock& ProgramInstanceLock();
