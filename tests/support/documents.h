// Text documents for tests: the content part of a small one built in code, and the real ones
// a folder holds.
#pragma once

#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace testsupport {

// The content.xml of a text document whose body (the inside of office:text) is `body`, with
// the office and text namespaces declared and nothing else.
Bytes TextContentXml(const std::string& body);

// The names of the .odt files at the top of a folder (in the system's narrow form, with the
// extension), sorted; none when the folder cannot be read. Subfolders are not looked into.
std::vector<std::string> OdtFilesIn(const std::string& folder);

}  // namespace testsupport
