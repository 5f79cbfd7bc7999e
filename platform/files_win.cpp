// Files and folders by name on Windows: the temporary folder, folder creation and listing,
// attribute changes, deletes and copies. Symbolic links and junctions are never followed
// where that could make an operation act outside the folder it was meant for.
#include <memory>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32.h"
// After <windows.h>, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// What a name stands for, looked at without following it.
struct Look {
    DWORD attributes = kNoAttributes;
    bool isLink = false;  // a symbolic link or a junction

    bool Exists() const { return attributes != kNoAttributes; }
    bool IsFolder() const { return Exists() && !isLink && (attributes & FILE_ATTRIBUTE_DIRECTORY); }
    bool IsFile() const {
        return Exists() && !isLink &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    }
};

bool IsLinkTag(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

Look LookAt(const std::wstring& path) {
    Look look;
    if (path.empty()) {
        return look;
    }
    look.attributes = GetFileAttributesW(path.c_str());
    if (look.Exists() && (look.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Other reparse points (cloud placeholders, deduplicated files) are ordinary files
        // and folders to their user; only the tag tells a link from them.
        WIN32_FIND_DATAW data{};
        const HANDLE find = FindFirstFileW(path.c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            look.isLink = IsLinkTag(data.dwFileAttributes, data.dwReserved0);
            FindClose(find);
        } else {
            look.isLink = true;  // cannot tell: never walk through it
        }
    }
    return look;
}

bool EndsInSeparator(const std::wstring& path) {
    return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The SID of the user this process runs as, and the owner it gives new objects (which is
// the Administrators group for an elevated administrator), as text and as SIDs.
struct UserSids {
    std::wstring text;
    std::unique_ptr<BYTE[]> user;
    std::unique_ptr<BYTE[]> owner;
};

std::unique_ptr<BYTE[]> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0) {
        return nullptr;
    }
    auto buffer = std::make_unique<BYTE[]>(size);
    if (!GetTokenInformation(token, what, buffer.get(), size, &size)) {
        return nullptr;
    }
    return buffer;
}

bool ReadUserSids(UserSids& sids) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    sids.user = TokenInformation(token, TokenUser);
    sids.owner = TokenInformation(token, TokenOwner);
    CloseHandle(token);
    if (!sids.user || !sids.owner) {
        return false;
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(sids.user.get())->User.Sid, &text)) {
        return false;
    }
    sids.text = text;
    LocalFree(text);
    return true;
}

// True when the folder's owner is this user (or the owner it gives new objects).
bool OwnedByUser(const std::wstring& folder, const UserSids& sids) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<void, LocalFreer> hold(descriptor);
    return owner != nullptr &&
           (EqualSid(owner, reinterpret_cast<TOKEN_USER*>(sids.user.get())->User.Sid) ||
            EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(sids.owner.get())->Owner));
}

// The copy while test faults are armed: through this layer's File, whose writes meet the
// faults, then the source's attributes and last-write time, as CopyFileW gives them. A
// failed copy leaves nothing behind.
bool CopyWithFaults(const std::wstring& from, const std::wstring& to) {
    File source = File::OpenRead(from);
    File::Info info;
    if (!source.IsOpen() || !source.GetInfo(info)) {
        return false;
    }
    bool ok = false;
    {
        File target = File::Create(to);
        if (!target.IsOpen()) {
            return false;
        }
        auto buffer = std::make_unique<char[]>(64 * 1024);
        ok = true;
        while (ok) {
            const std::int64_t got = source.Read(buffer.get(), 64 * 1024);
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            ok = target.Write(buffer.get(), static_cast<std::size_t>(got));
        }
        ok = ok && target.SetTimes(0, 0, info.lastWrite);
    }
    if (ok) {
        ok = SetFileAttributesW(to.c_str(), info.attributes & ~FILE_ATTRIBUTE_DIRECTORY) != FALSE;
    }
    if (!ok) {
        const DWORD error = GetLastError();
        ::DeleteFileW(to.c_str());
        SetLastError(error);
    }
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Folders

namespace detail {

std::wstring TempBase() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    std::wstring base(buffer, n);
    while (base.size() > RootLength(base) && EndsInSeparator(base)) {
        base.pop_back();
    }
    return base;
}

std::wstring UserFolderName() {
    UserSids sids;
    if (!ReadUserSids(sids)) {
        return {};
    }
    return L"ordwyn-" + sids.text;
}

bool CreatePrivateFolder(const std::wstring& path) {
    UserSids sids;
    if (!ReadUserSids(sids)) {
        return false;
    }
    // TMP may name a folder that others share. Full control for the user alone, nothing
    // inherited from the parent.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sids.text + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    std::unique_ptr<void, LocalFreer> hold(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return CreateDirectoryW(path.c_str(), &security) != FALSE;
}

bool RemoveTreeContents(const std::wstring& folder, const std::wstring& keep) {
    const std::wstring prefix = WithTrailingSep(folder);
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    std::vector<std::wstring> names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L".." && !(!keep.empty() && SamePathText(name, keep))) {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    bool all = true;
    for (const std::wstring& name : names) {
        const std::wstring path = prefix + name;
        const Look look = LookAt(path);
        if (!look.Exists()) {
            continue;
        }
        if (look.attributes & FILE_ATTRIBUTE_READONLY) {
            SetFileAttributesW(path.c_str(), look.attributes & ~FILE_ATTRIBUTE_READONLY);
        }
        if (look.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A link or junction to a folder is removed as a folder, without its target's
            // entries; a real folder is emptied first.
            const bool emptied = look.isLink || RemoveTreeContents(path, {});
            all = emptied && RemoveDirectoryW(path.c_str()) != FALSE && all;
        } else {
            all = ::DeleteFileW(path.c_str()) != FALSE && all;
        }
    }
    return all;
}

}  // namespace detail

std::wstring TempFolder() {
    const std::wstring base = detail::TempBase();
    UserSids sids;
    if (base.empty() || !ReadUserSids(sids)) {
        return {};
    }
    const std::wstring folder = WithTrailingSep(base) + L"ordwyn-" + sids.text;
    if (!detail::CreatePrivateFolder(folder) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    // It may have been there before us: it must be a real folder of this user, or the
    // workspace names could be reached (or planted) by another account.
    if (!LookAt(folder).IsFolder() || !OwnedByUser(folder, sids)) {
        return {};
    }
    return folder + kSep;
}

std::wstring CurrentDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            while (buffer.size() > RootLength(buffer) && EndsInSeparator(buffer)) {
                buffer.pop_back();
            }
            return buffer;
        }
        buffer.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
    return {};
}

std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) {
        return WithTrailingSep(CurrentDirectory());
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                         buffer.data(), nullptr);
        if (n == 0) {
            return path;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);
    }
    return path;
}

bool SamePathText(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool CreateFolder(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    if (fault::detail::Armed() && !fault::detail::BeforeCreate(path)) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        detail::RecordLastError();
        return false;
    }
    return true;
}

bool RemoveFolder(const std::wstring& path) {
    return !path.empty() && RemoveDirectoryW(path.c_str()) != FALSE;
}

bool ListFolder(const std::wstring& path, std::vector<DirEntry>& entries) {
    entries.clear();
    const Look look = LookAt(path);
    if (!look.Exists() || (look.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // A link named as it stands is not listed through, so that a walk of a tree cannot
    // wander off into another one; a trailing separator asks for the folder it leads to.
    if (look.isLink && !EndsInSeparator(path)) {
        return false;
    }
    const std::wstring pattern = (EndsInSeparator(path) ? path : path + kSep) + L"*";
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        DirEntry entry;
        entry.name = name;
        entry.isLink = IsLinkTag(data.dwFileAttributes, data.dwReserved0);
        entry.isFolder = !entry.isLink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES;
}

// ---------------------------------------------------------------------------------------
// Files by name

bool Exists(const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != kNoAttributes;
}

bool IsFolder(const std::wstring& path) {
    return LookAt(path).IsFolder();
}

bool IsRegularFile(const std::wstring& path) {
    return LookAt(path).IsFile();
}

bool IsReadOnly(const std::wstring& path) {
    const Look look = LookAt(path);
    return look.Exists() && !look.isLink && (look.attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool SetNormal(const std::wstring& path) {
    const Look look = LookAt(path);
    if (!look.Exists()) {
        return false;
    }
    if (look.isLink) {
        return true;  // attributes of the link itself do not keep anything from deleting it
    }
    return SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
}

bool SetReadOnly(const std::wstring& path) {
    const Look look = LookAt(path);
    if (!look.Exists() || look.isLink) {
        return false;
    }
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
    return SetFileAttributesW(path.c_str(),
                              (look.attributes & kSettable) | FILE_ATTRIBUTE_READONLY) != FALSE;
}

bool DeleteFile(const std::wstring& path) {
    const Look look = LookAt(path);
    if (!look.Exists()) {
        return false;
    }
    if ((look.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A link or junction to a folder goes as an entry; a real folder is not a file.
        if (look.isLink) {
            return RemoveDirectoryW(path.c_str()) != FALSE;
        }
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return DeleteFileW(path.c_str()) != FALSE;  // fails on a read-only file
}

bool DeleteFileEvenIfReadOnly(const std::wstring& path) {
    SetNormal(path);
    return DeleteFile(path);
}

bool CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    if (from.empty() || to.empty()) {
        return false;
    }
    const Look source = LookAt(from);
    if (!source.Exists() || (source.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // Only a writable regular file is replaced: a link at the target would be written
    // through, and a read-only file stays, whatever the privileges of the process.
    const Look target = LookAt(to);
    if (target.Exists() && (failIfExists || !target.IsFile())) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    if (target.Exists() && (target.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!fault::detail::Armed()) {
        if (!CopyFileW(from.c_str(), to.c_str(), failIfExists)) {
            detail::RecordLastError();
            return false;
        }
        return true;
    }
    if (!fault::detail::BeforeCreate(to)) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return CopyWithFaults(from, to);
}

}  // namespace platform
