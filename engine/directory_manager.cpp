#include "engine/directory_manager.h"

#include <vector>

#include "platform/platform.h"

namespace engine {

namespace {

std::wstring WithoutTrailingSeps(std::wstring path) {
    while (path.size() > 1 && path.back() == platform::kSep) {
        path.pop_back();
    }
    return path;
}

// True when the last component of the path is a symbolic link. Asked of the parent's
// listing, so that the link itself is looked at and never the folder it points to.
bool IsLinkEntry(const std::wstring& path) {
    const std::wstring bare = WithoutTrailingSeps(path);
    const std::size_t cut = bare.rfind(platform::kSep);
    if (cut == std::wstring::npos || cut + 1 >= bare.size()) {
        return false;
    }
    const std::wstring parent = cut == 0 ? std::wstring(1, platform::kSep) : bare.substr(0, cut);
    const std::wstring name = bare.substr(cut + 1);
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(parent, entries)) {
        return false;
    }
    for (const platform::DirEntry& entry : entries) {
        if (entry.name == name) {
            return entry.isLink;
        }
    }
    return false;
}

bool DeleteTreeBelow(const std::wstring& folder) {
    std::vector<platform::DirEntry> entries;
    if (platform::ListFolder(folder, entries)) {
        const std::wstring prefix = platform::WithTrailingSep(folder);
        for (const platform::DirEntry& entry : entries) {
            const std::wstring path = prefix + entry.name;
            if (entry.isLink) {
                // The link goes, whatever it points to stays as it is.
                platform::DeleteFile(path);
            } else if (entry.isFolder) {
                platform::SetNormal(path);  // a folder without write permission keeps its entries
                DeleteTreeBelow(path);
            } else if (platform::Exists(path)) {
                platform::DeleteFileEvenIfReadOnly(path);
            }
        }
    }
    return platform::RemoveFolder(WithoutTrailingSeps(folder));
}

}  // namespace

bool CDirectoryManager::DeleteDirectoryTree(const std::wstring& folder) {
    if (folder.empty()) {
        return false;
    }
    // A link in place of the folder is removed as an entry: walking it would empty a
    // folder that lies somewhere else.
    if (IsLinkEntry(folder)) {
        return platform::DeleteFile(WithoutTrailingSeps(folder));
    }
    return DeleteTreeBelow(folder);
}

bool CDirectoryManager::CreateDirectoryPath(const std::wstring& path) {
    // Only absolute paths: a relative one would create folders wherever the process
    // happens to stand.
    if (path.empty() || path.front() != platform::kSep) {
        return false;
    }
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(path.size());
    std::wstring built;
    std::ptrdiff_t start = -1;
    while (start < len) {
        std::ptrdiff_t next = -1;
        if (start + 1 < len) {
            const std::size_t found =
                path.find(platform::kSep, static_cast<std::size_t>(start + 1));
            if (found != std::wstring::npos) {
                next = static_cast<std::ptrdiff_t>(found);
            }
        }
        if (next < start) {
            next = len;
        }
        const std::wstring prefix = path.substr(0, static_cast<std::size_t>(next));
        const std::size_t cut = prefix.rfind(platform::kSep);
        const std::wstring component = cut == std::wstring::npos ? prefix : prefix.substr(cut + 1);
        if (built.empty()) {
            // The root takes the place of a drive: the first folder along the path.
            built = std::wstring(1, platform::kSep) + component;
        } else if (built.back() != platform::kSep) {
            built += platform::kSep;
            built += component;
        } else {
            built += component;
        }
        platform::CreateFolder(built);  // an existing folder is the normal case
        start = next;
    }
    return true;
}

void CreateFoldersForPath(const std::wstring& filePath) {
    const std::size_t last = filePath.rfind(platform::kSep);
    const std::wstring folder =
        last == std::wstring::npos ? std::wstring() : filePath.substr(0, last);
    CDirectoryManager::CreateDirectoryPath(folder);
}

}  // namespace engine
