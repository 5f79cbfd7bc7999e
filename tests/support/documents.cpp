/*
 * Builds text-document fixtures. TextContentXml wraps a given body in the content.xml frame and
 * returns it as bytes. OdtFilesIn picks the real documents out of a folder through the platform
 * layer. Neither keeps any state.
 */
#include "tests/support/documents.h"

#include <algorithm>

#include "platform/platform.h"

namespace testsupport {

Bytes TextContentXml(const std::string& body) {
    return ToBytes(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
        "<office:text>" +
        body + "</office:text></office:body></office:document-content>");
}

std::vector<std::string> OdtFilesIn(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> names;
    if (platform::ListFolder(platform::FromNative(folder), entries)) {
        for (const platform::DirEntry& e : entries) {
            const std::string name = platform::ToNative(e.name);
            // The match is case sensitive and needs at least one character before the extension,
            // so "A.ODT" and a bare ".odt" are left out.
            if (!e.isFolder && name.size() > 4 && name.compare(name.size() - 4, 4, ".odt") == 0) {
                names.push_back(name);
            }
        }
    }
    // Sorting makes the order the same on every system, whatever order ListFolder returns.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
