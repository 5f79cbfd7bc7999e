// Makes the salvaged package whole enough to open before it is packed: every XML part checked
// and, where it broke, completed; a stand-in for every lost picture the document refers to;
// the manifest (and the mimetype member) written anew when it was lost or broke.
#pragma once

#include <string>

#include "engine/recovery_report.h"
#include "engine/xml_repair.h"

namespace engine {

// folder is the workspace folder (ending in the separator), holding the salvaged members and
// the content part already rewritten, with content the outcome of that rewrite. scratch is a
// file outside the folder that the repair of a broken part may use; it is gone afterwards.
// Each loss is noted in report.
void CompletePackage(const std::wstring& folder, const std::wstring& scratch,
                     const XmlPartResult& content, CRecoveryReport& report);

}  // namespace engine
