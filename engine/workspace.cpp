/*
 * Builds the fixed workspace paths below a folder T and deletes them, but only when no file in the
 * workspace is held open elsewhere, so a repair never deletes from under another process.
 * CRunWorkspace ties one such workspace to a private folder it creates. When that folder cannot be
 * opened, its paths stay empty, so Clear does nothing.
 */
#include "engine/workspace.h"

#include <vector>

#include "engine/directory_manager.h"
#include "engine/log_sink.h"
#include "engine/recovery_report.h"

namespace engine {

namespace {

// A regular file that cannot be opened exclusively is in use. Links count as free, since
// clearing removes only the link.
bool FileIsFree(const std::wstring& path) {
    if (!platform::IsRegularFile(path)) {
        return true;
    }
    return platform::File::OpenExclusive(path).IsOpen();
}

// A folder that cannot be listed, such as one that does not exist, counts as free. Links are
// skipped rather than followed, and subfolders are checked recursively.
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
           FileIsFree(ws.textModeCopy) && TreeIsFree(ws.folder);
}

}  // namespace

std::wstring GetTempFolder() {
    const std::wstring temp = platform::TempFolder();
    // An empty result is returned unchanged rather than becoming a lone separator, so callers can
    // test for it, and ClearWorkspace then does nothing.
    if (temp.empty()) {
        return temp;
    }
    return platform::WithTrailingSep(temp);
}

Workspace::Workspace(const std::wstring& temp)
    : root(temp),
      folder(temp + kWorkspaceFolderName + platform::kSep),
      singleMember(temp + kSingleMemberArchiveName),
      rebuilt(temp + kRebuiltArchiveName),
      workingCopy(temp + kWorkingCopyName),
      textModeCopy(temp + kTextModeCopyName) {}

bool WorkspaceIsClear(const Workspace& ws) {
    return !platform::Exists(ws.singleMember) && !platform::Exists(ws.rebuilt) &&
           !platform::Exists(ws.workingCopy) && !platform::Exists(ws.textModeCopy) &&
           !platform::Exists(ws.folder);
}

void ClearWorkspace(const std::wstring& temp) {
    if (temp.empty()) {
        return;
    }
    const Workspace ws(temp);
    // Every path is checked before anything is deleted, so a workspace with even one busy file is
    // left whole rather than half deleted.
    if (!WorkspaceIsFree(ws)) {
        return;
    }
    // Nothing here is in use. Read-only files go too: the working copy takes the attributes
    // of the extracted part, which is read-only.
    platform::DeleteFileEvenIfReadOnly(ws.singleMember);
    platform::DeleteFileEvenIfReadOnly(ws.rebuilt);
    CDirectoryManager::DeleteDirectoryTree(ws.folder);
    platform::DeleteFileEvenIfReadOnly(ws.workingCopy);
    platform::DeleteFileEvenIfReadOnly(ws.textModeCopy);
}

CRunWorkspace::CRunWorkspace() : m_folder(platform::WorkFolder::Create()) {
    if (m_folder.IsOpen()) {
        m_paths = Workspace(m_folder.Path());
    }
}

void CRunWorkspace::Clear() const {
    ClearWorkspace(m_paths.root);
}

std::wstring CRunWorkspace::ProblemLine() const {
    std::wstring reason;
    // A machine fault is reported by its own text. Any other problem names the base folder in
    // which no private folder could be made.
    if (m_folder.problem() == platform::WorkFolder::Problem::Machine) {
        reason = MachineFaultText(m_folder.fault());
    } else {
        reason = L"no private folder could be made in " + m_folder.base();
    }
    return ShownInLog(kLogTempFolderFail + reason);
}

}  // namespace engine
