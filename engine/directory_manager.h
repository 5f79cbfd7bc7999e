// Folder utilities of the engine: deleting a folder tree and creating the folders along a
// path. Neither keeps any state.
#pragma once

#include <string>

namespace engine {

class CDirectoryManager {
public:
    virtual ~CDirectoryManager() = default;
    // Deletes a folder and everything below it, read-only files included. Symbolic links
    // are removed as entries, never followed. True when the folder itself was removed.
    static bool DeleteDirectoryTree(const std::wstring& folder);
    // Creates every folder along an absolute path, the last component included. False for
    // an empty or a relative path.
    static bool CreateDirectoryPath(const std::wstring& path);
};

// Creates the folders of a file path's folder part (everything before its last separator).
void CreateFoldersForPath(const std::wstring& filePath);

}  // namespace engine
