#include "app/single_instance.h"

#include "platform/platform.h"

std::string CSingleInstanceLock::FileNameFor(const std::string& name) {
    static const std::string kGlobalPrefix = "Global\\";
    if (name.compare(0, kGlobalPrefix.size(), kGlobalPrefix) == 0) {
        return "Global-" + name.substr(kGlobalPrefix.size());
    }
    return name;
}

CSingleInstanceLock::CSingleInstanceLock(const std::string& folder, const std::string& name) {
#ifdef _WIN32
    (void)folder;
    m_path = name;
#else
    m_path = folder;
    if (m_path.empty() || m_path.back() != '/') {
        m_path += '/';
    }
    m_path += FileNameFor(name);
#endif
    m_lock = std::make_unique<platform::InstanceLock>(platform::FromNative(m_path));
    switch (m_lock->Outcome()) {
        case platform::InstanceLock::Result::Acquired:
            m_result = LockResult::Acquired;
            break;
        case platform::InstanceLock::Result::AlreadyExists:
            m_result = LockResult::AlreadyExists;
            break;
        case platform::InstanceLock::Result::OtherError:
            m_result = LockResult::OtherError;
            break;
    }
}

CSingleInstanceLock::~CSingleInstanceLock() = default;

const CSingleInstanceLock& ProgramInstanceLock() {
    static const CSingleInstanceLock lock("/tmp", kSingleInstanceName);
    return lock;
}
