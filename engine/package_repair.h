// Makes the salvaged package whole enough to open before it is packed: every XML part checked
// and, where it broke, completed; a stand-in for every lost picture the document refers to;
// metadata that names lost parts pruned; every name one a manifest can carry; the manifest
// (and the mimetype member) written anew when it was lost, broke or does not list every part.
//
// What the package holds as the document had it is left alone: encrypted parts and parts
// recorded as empty are carried over as they are, and a sound manifest that lists every part
// is never rewritten (a signed document keeps a valid signature).
#pragma once

#include <string>

#include "engine/package_evidence.h"
#include "engine/package_manifest.h"
#include "engine/recovery_report.h"
#include "engine/xml_repair.h"

namespace engine {

// The manifest of the workspace folder (ending in the separator) as salvaged, read as far as
// its bytes are the document's own.
SalvagedManifest ReadSalvagedManifest(const std::wstring& folder, const CRecoveryReport& report);

// True for a part that is carried over as it is, never checked or completed as XML: the
// salvaged manifest marks it as encrypted, or its records state it is empty and it is.
bool CarriedAsIs(const std::wstring& name, const SalvagedManifest& manifest,
                 const PackageEvidence& evidence);

// folder is the workspace folder (ending in the separator), holding the salvaged members and
// the content part already rewritten, with content the outcome of that rewrite. scratch is a
// file outside the folder that the repair of a broken part may use; it is gone afterwards.
// evidence is what the salvage learnt of the package, manifest the salvaged manifest (read
// before anything was changed). Each loss is noted in report.
void CompletePackage(const std::wstring& folder, const std::wstring& scratch,
                     const XmlPartResult& content, CRecoveryReport& report,
                     const PackageEvidence& evidence, const SalvagedManifest& manifest);

// The same, for a package of which nothing more is known than what the folder holds.
void CompletePackage(const std::wstring& folder, const std::wstring& scratch,
                     const XmlPartResult& content, CRecoveryReport& report);

}  // namespace engine
