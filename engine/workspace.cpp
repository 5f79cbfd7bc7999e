#include "engine/workspace.h"

#include <vector>

#include "engine/directory_manager.h"
#include "platform/platform.h"

namespace engine {

namespace {

// The path made absolute against the current directory, with "." and ".." and doubled
// separators taken out, without a trailing separator. Links are not resolved.
std::wstring NormalizedPath(const std::wstring& path) {
    std::wstring full = path;
    if (full.empty() || full.front() != platform::kSep) {
        full = platform::CurrentDirectory() + platform::kSep + full;
    }
    std::vector<std::wstring> parts;
    std::size_t pos = 0;
    while (pos <= full.size()) {
        std::size_t end = full.find(platform::kSep, pos);
        if (end == std::wstring::npos) {
            end = full.size();
        }
        const std::wstring part = full.substr(pos, end - pos);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::wstring out;
    for (const std::wstring& part : parts) {
        out += platform::kSep;
        out += part;
    }
    return out.empty() ? std::wstring(1, platform::kSep) : out;
}

bool IsSameOrBelow(const std::wstring& path, const std::wstring& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == platform::kSep);
}

// A regular file that cannot be opened exclusively is in use: by this engine (the source
// it holds open, reached under a workspace name) or by another program. Links count as
// free, since clearing removes only the link.
bool FileIsFree(const std::wstring& path) {
    if (!platform::IsRegularFile(path)) {
        return true;
    }
    return platform::File::OpenExclusive(path).IsOpen();
}

bool TreeIsFree(const std::wstring& folder) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(folder, entries)) {
        return true;
    }
    const std::wstring prefix = platform::WithTrailingSep(folder);
    for (const platform::DirEntry& entry : entries) {
        if (entry.isLink) {
            continue;
        }
        const std::wstring path = prefix + entry.name;
        if (entry.isFolder ? !TreeIsFree(path) : !FileIsFree(path)) {
            return false;
        }
    }
    return true;
}

bool WorkspaceIsFree(const Workspace& ws) {
    return FileIsFree(ws.singleMember) && FileIsFree(ws.rebuilt) && FileIsFree(ws.workingCopy) &&
           TreeIsFree(ws.folder);
}

}  // namespace

std::wstring GetTempFolder() {
    const std::wstring temp = platform::TempFolder();
    if (temp.empty()) {
        return temp;
    }
    return platform::WithTrailingSep(temp);
}

Workspace::Workspace(const std::wstring& temp)
    : folder(temp + kWorkspaceFolderName + platform::kSep),
      singleMember(temp + kSingleMemberArchiveName),
      rebuilt(temp + kRebuiltArchiveName),
      workingCopy(temp + kWorkingCopyName) {}

bool NamesWorkspace(const std::wstring& path, const std::wstring& temp) {
    const std::wstring normalized = NormalizedPath(path);
    const Workspace ws(temp);
    return IsSameOrBelow(normalized, NormalizedPath(ws.folder)) ||
           normalized == NormalizedPath(ws.singleMember) ||
           normalized == NormalizedPath(ws.rebuilt) || normalized == NormalizedPath(ws.workingCopy);
}

bool WorkspaceIsClear(const Workspace& ws) {
    return !platform::Exists(ws.singleMember) && !platform::Exists(ws.rebuilt) &&
           !platform::Exists(ws.workingCopy) && !platform::Exists(ws.folder);
}

void ClearWorkspace(const std::wstring& temp) {
    if (temp.empty()) {
        return;
    }
    const Workspace ws(temp);
    if (!WorkspaceIsFree(ws)) {
        return;
    }
    // Nothing here is in use, so none of it can be the document. Read-only files go too: the
    // working copy takes the attributes of the extracted part, which is read-only, and a
    // leftover of an earlier run that was made read-only must not block every later document.
    platform::DeleteFileEvenIfReadOnly(ws.singleMember);
    platform::DeleteFileEvenIfReadOnly(ws.rebuilt);
    CDirectoryManager::DeleteDirectoryTree(ws.folder);
    platform::DeleteFileEvenIfReadOnly(ws.workingCopy);
}

}  // namespace engine
