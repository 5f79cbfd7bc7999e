// Work folders on Windows: one private folder per repair below the user's temporary folder,
// held for as long as the repair runs, so that repairs running at once never meet and what a
// crashed run left behind can be told from a folder in use.
//
// The hold is a lock file inside the folder, opened without sharing and deleted when it is
// closed, which the system does for a process that dies, too. A folder is made with a name of
// chance (CreateDirectoryW fails when the name exists, so no one can have planted it) and its
// lock file is then created new; the clearing of leftovers takes a folder only by opening
// its lock file without sharing, creating it when it is gone. Whoever opens the lock file
// first has the folder: a maker that finds it taken makes another folder.
#include <random>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {

namespace {

constexpr wchar_t kRunPrefix[] = L"run-";
constexpr int kAttempts = 16;

std::wstring RandomSuffix() {
    static constexpr wchar_t kChars[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::wstring out;
    for (int i = 0; i < 6; ++i) {
        out += kChars[random() % (sizeof kChars / sizeof kChars[0] - 1)];
    }
    return out;
}

HANDLE OpenLock(const std::wstring& folder, DWORD disposition) {
    return CreateFileW((WithTrailingSep(folder) + WorkFolder::kLockName).c_str(),
                       GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The entries of a folder without "." and ".."; false when it cannot be listed.
bool EntriesIn(const std::wstring& folder, std::vector<WIN32_FIND_DATAW>& entries) {
    entries.clear();
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileExW((WithTrailingSep(folder) + L"*").c_str(), FindExInfoBasic,
                                         &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back(data);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

bool IsRealFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A file that another open keeps from being opened without sharing: a document being
// repaired (by this or another process), or a file another program has open. Such a tree
// is left alone. The entry named `skip` (the lock file this process holds) is not looked at.
bool TreeHasFileInUse(const std::wstring& folder, const std::wstring& skip) {
    std::vector<WIN32_FIND_DATAW> entries;
    if (!EntriesIn(folder, entries)) {
        return true;  // cannot tell: keep it
    }
    for (const WIN32_FIND_DATAW& entry : entries) {
        if (!skip.empty() && SamePathText(entry.cFileName, skip)) {
            continue;
        }
        const std::wstring path = WithTrailingSep(folder) + entry.cFileName;
        if (IsRealFolder(entry.dwFileAttributes)) {
            if (TreeHasFileInUse(path, {})) {
                return true;
            }
        } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            const HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
            } else if (GetLastError() == ERROR_SHARING_VIOLATION ||
                       GetLastError() == ERROR_LOCK_VIOLATION) {
                return true;
            }
        }
    }
    return false;
}

// Takes the folder when no live run holds it and nothing in it is in use, and deletes it.
void ClearIfAbandoned(const std::wstring& folder) {
    const HANDLE lock = OpenLock(folder, OPEN_ALWAYS);
    if (lock == INVALID_HANDLE_VALUE) {
        return;  // a run holds it
    }
    const bool emptied = !TreeHasFileInUse(folder, WorkFolder::kLockName) &&
                         detail::RemoveTreeContents(folder, WorkFolder::kLockName);
    CloseHandle(lock);  // deletes the lock file
    if (emptied) {
        RemoveDirectoryW(folder.c_str());
    }
}

// The real folders in `folder` whose names begin with `prefix` (never a link or junction).
void ClearAbandonedIn(const std::wstring& folder, const std::wstring& prefix) {
    std::vector<WIN32_FIND_DATAW> entries;
    EntriesIn(folder, entries);
    for (const WIN32_FIND_DATAW& entry : entries) {
        const std::wstring name = entry.cFileName;
        if (name.compare(0, prefix.size(), prefix) == 0 && IsRealFolder(entry.dwFileAttributes)) {
            ClearIfAbandoned(WithTrailingSep(folder) + name);
        }
    }
}

}  // namespace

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
    other.lock_ = nullptr;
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
        other.lock_ = nullptr;
    }
    return *this;
}

WorkFolder WorkFolder::Create() {
    WorkFolder work;
    const std::wstring base = detail::TempBase();
    work.base_ = base;

    // Makes a folder named `prefix` and six characters of chance, and takes its lock.
    auto makeFrom = [&](const std::wstring& prefix, bool ownAccess) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::wstring path = prefix + RandomSuffix();
            if (fault::detail::Armed() && !fault::detail::BeforeCreate(path)) {
                work.fault_ = FirstMachineFault();
                return false;
            }
            // Below the user's own folder a new folder inherits its access for the user
            // alone; elsewhere it gets that access itself.
            const bool made = ownAccess ? detail::CreatePrivateFolder(path)
                                        : CreateDirectoryW(path.c_str(), nullptr) != FALSE;
            if (!made) {
                const DWORD error = GetLastError();
                if (error == ERROR_ALREADY_EXISTS) {
                    continue;
                }
                work.fault_ = detail::FaultOfSystemError(error);
                detail::RecordLastError();
                return false;
            }
            const HANDLE lock = OpenLock(path, CREATE_NEW);
            if (lock == INVALID_HANDLE_VALUE) {
                continue;  // a clearing took it before it could be locked
            }
            work.path_ = path + kSep;
            work.lock_ = lock;
            return true;
        }
        return false;
    };

    const std::wstring user = TempFolder();
    if (!user.empty()) {
        if (makeFrom(user + kRunPrefix, false)) {
            return work;
        }
    } else if (!base.empty() && !detail::UserFolderName().empty() &&
               makeFrom(WithTrailingSep(base) + detail::UserFolderName() + L"-", true)) {
        // The user's own folder cannot be had (another account, or a link, took its name):
        // a new private folder stands in for it, made where no one could have planted it.
        return work;
    }
    work.problem_ = work.fault_ != MachineFault::None ? Problem::Machine : Problem::NotPrivate;
    return work;
}

void WorkFolder::Remove() {
    if (lock_ != nullptr) {
        const std::wstring folder = path_.substr(0, path_.size() - 1);
        detail::RemoveTreeContents(folder, kLockName);
        CloseHandle(static_cast<HANDLE>(lock_));  // deletes the lock file
        lock_ = nullptr;
        RemoveDirectoryW(folder.c_str());
    }
    path_.clear();
}

void ClearAbandonedWorkFolders() {
    const std::wstring user = TempFolder();
    if (!user.empty()) {
        ClearAbandonedIn(user.substr(0, user.size() - 1), kRunPrefix);
    }
    const std::wstring base = detail::TempBase();
    const std::wstring name = detail::UserFolderName();
    if (!base.empty() && !name.empty()) {
        ClearAbandonedIn(base, name + L"-");
    }
}

std::int64_t FreeSpace(const std::wstring& folder) {
    if (fault::detail::Armed()) {
        const std::int64_t given = fault::detail::FreeSpaceOverride();
        if (given >= 0) {
            return given;
        }
    }
    ULARGE_INTEGER available{};
    if (folder.empty() || !GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        return -1;
    }
    return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace platform
