/*
 * Takes the program's machine-wide lock as a non-blocking flock on a file; the constructor does
 * all the work, and the descriptor stays open until the destructor, so the lock is held as long as
 * the object lives.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

std::string CSingleInstanceLock::FileNameFor(const std::string& name) {
    static const std::string kGlobalPrefix = "Global\\";
    // Only a leading "Global\" is rewritten: "Global\abc" becomes "Global-abc"; any other name is
    // the file name as given.
    if (name.compare(0, kGlobalPrefix.size(), kGlobalPrefix) == 0) {
        return "Global-" + name.substr(kGlobalPrefix.size());
    }
    return name;
}

CSingleInstanceLock::CSingleInstanceLock(const std::string& folder, const std::string& name) {
    m_path = folder;
    if (m_path.empty() || m_path.back() != '/') {
        m_path += '/';
    }
    m_path += FileNameFor(name);

    // Close-on-exec: a program started from here (a browser) must not inherit the lock
    // and keep it after this process has ended.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_result = LockResult::OtherError;
        return;
    }
    int rc;
    // A lock attempt cut short by a signal is retried; EWOULDBLOCK means another process holds the
    // lock.
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_result = LockResult::Acquired;
    } else {
        m_result = errno == EWOULDBLOCK ? LockResult::AlreadyExists : LockResult::OtherError;
    }
}

CSingleInstanceLock::~CSingleInstanceLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

const CSingleInstanceLock& ProgramInstanceLock() {
    static const CSingleInstanceLock lock("/tmp", kSingleInstanceName);
    return lock;
}
