#include <vector>

#include "engine/repair_engine.h"
#include "zip/zip_writer.h"

namespace engine {

bool CRepairEngine::PackWorkspace(const std::wstring& workspace, const std::wstring& archivePath) {
    zip::ZipWriter writer;
    if (writer.Create(archivePath) != zip::ZipResult::Ok) {
        return true;
    }
    // A file that cannot be added is named in the losses and the walk goes on, so one bad
    // file does not cost the document every file listed after it.
    AddFolderToArchive(writer, workspace, workspace);
    // Without its directory (a full disk) the archive is no document: none is left for the
    // pipeline to present as repaired.
    if (writer.Close() != zip::ZipResult::Ok) {
        platform::DeleteFile(archivePath);
    }
    return true;
}

bool CRepairEngine::AddFolderToArchive(zip::ZipWriter& writer, const std::wstring& folder,
                                       const std::wstring& base) {
    const std::wstring prefix = platform::WithTrailingSep(folder);
    const std::wstring root = platform::WithTrailingSep(base);
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(prefix, entries)) {
        return false;
    }
    bool complete = true;
    for (const platform::DirEntry& entry : entries) {
        const std::wstring path = prefix + entry.name;
        if (entry.isLink) {
            // Nothing the salvage writes is a link; packing one would put whatever it
            // points to into the document.
            continue;
        }
        if (entry.isFolder) {
            complete = AddFolderToArchive(writer, path, base) && complete;
            continue;
        }
        if (!platform::IsRegularFile(path)) {
            continue;  // a pipe or device would block or never end
        }
        // The archive name is the path below the workspace folder, '/' between folders.
        const std::wstring name =
            path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : entry.name;
        if (writer.AddFile(name, path) != zip::ZipResult::Ok) {
            m_report.NotePartMissing(ShownName(name));
            complete = false;
        }
    }
    return complete;
}

}  // namespace engine
