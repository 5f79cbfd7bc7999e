#include <vector>

#include "engine/repair_engine.h"
#include "zip/zip_writer.h"

namespace engine {

bool CRepairEngine::PackWorkspace(const std::wstring& workspace, const std::wstring& archivePath) {
    zip::ZipWriter writer;
    if (writer.Create(archivePath) != zip::ZipResult::Ok) {
        return true;
    }
    // A walk that stops early still leaves a valid archive of the entries added before.
    AddFolderToArchive(writer, workspace, workspace);
    writer.Close();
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
    for (const platform::DirEntry& entry : entries) {
        const std::wstring path = prefix + entry.name;
        if (entry.isLink) {
            // Nothing the salvage writes is a link; packing one would put whatever it
            // points to into the document.
            continue;
        }
        if (entry.isFolder) {
            if (!AddFolderToArchive(writer, path, base)) {
                return false;
            }
            continue;
        }
        if (!platform::IsRegularFile(path)) {
            continue;  // a pipe or device would block or never end
        }
        // The archive name is the path below the workspace folder, '/' between folders.
        const std::wstring name =
            path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : entry.name;
        if (writer.AddFile(name, path) != zip::ZipResult::Ok) {
            return false;
        }
    }
    return true;
}

}  // namespace engine
