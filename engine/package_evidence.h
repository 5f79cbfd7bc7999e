// What the salvage learnt about the package besides its members' data. The later steps need
// it to tell a loss from a gap the document always had, and to give back what the original
// held beyond its files.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace engine {

struct PackageEvidence {
    // Every member name that a local header or a surviving central record gave, as archive
    // names ('/' between folders): parts that were in the package, whether or not they came
    // out.
    std::set<std::wstring> namesSeen;
    // Parts whose records state 0 bytes with CRC-32 0, and that came out so. Such a part is
    // carried over as it is: an empty file is what the document holds there, not a broken
    // XML part.
    std::set<std::wstring> recordedEmpty;
    // Folder entries ("Configurations2/toolbar/"), in the order they were found.
    std::vector<std::wstring> folderEntries;
    // Every byte of the file belongs to a member that came out whole, to its data descriptor
    // or to a surviving directory, and nothing was lost: a part that the manifest lists but no
    // member gave was never in the package.
    bool accountedFor = false;

    void Clear() {
        namesSeen.clear();
        recordedEmpty.clear();
        folderEntries.clear();
        accountedFor = false;
    }
};

}  // namespace engine
