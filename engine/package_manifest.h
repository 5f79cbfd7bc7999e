// The package's own descriptions of itself, read from what was salvaged: the manifest's
// entries, the kind of document each sub-document folder holds, and the metadata manifest
// (manifest.rdf) with its references to parts.
//
// Each reader parses the part in memory, up to a size no document's part comes near, with
// nesting bounded, and keeps what it parsed up to the first fault: a cut manifest still gives
// every entry before the cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

inline constexpr char kManifestNamespace[] = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";

// One manifest:file-entry of a salvaged manifest.
struct ManifestEntry {
    std::string path;        // manifest:full-path as written (UTF-8)
    std::string mediaType;   // manifest:media-type as written
    bool encrypted = false;  // it holds manifest:encryption-data: the part is encrypted
    // The whole element written anew, children included, with the names it had: it belongs
    // under a root that declares what the salvaged root declared.
    std::string xml;
};

struct SalvagedManifest {
    bool found = false;       // the part exists and its root is a manifest
    bool wellFormed = false;  // and it parsed to its end without a fault
    // The root element's attributes written anew, namespace declarations included
    // (" xmlns:manifest=\"...\" manifest:version=\"1.3\"").
    std::string rootAttributes;
    std::string rootVersion;             // its manifest:version
    std::vector<ManifestEntry> entries;  // in order, each path once (its first entry)

    const ManifestEntry* Find(const std::string& path) const;
    bool IsEncrypted(const std::string& path) const;
};

// Reads the manifest at `path`, using only its first `trustedBytes` bytes when that is not
// negative (the rest came out of a damaged stream).
SalvagedManifest ReadManifest(const std::wstring& path, std::int64_t trustedBytes = -1);

// The manifest:file-entry element for a path, as written into a manifest made anew.
std::string ManifestEntryXml(const std::string& path, const std::string& mediaType,
                             const std::string& version);

// What a sub-document's content.xml at `path` holds: the media type of its kind of document
// (office:chart gives application/vnd.oasis.opendocument.chart, MathML a formula, ...) and
// the office:version of its root, when it has one. Empty when the part tells no kind.
struct SubDocumentKind {
    std::string mediaType;
    std::string version;
};
SubDocumentKind ReadSubDocumentKind(const std::wstring& path);

// Takes out of the metadata manifest at `path` every statement about a part that
// `present(partPath)` says the package lacks: a description of it (rdf:about), or a
// reference to it (rdf:resource) together with the element that makes it. The part is
// rewritten only when something was taken out; `pruned` gets the paths of the parts it named.
// False when the part could not be read or written.
bool PruneMetadataManifest(const std::wstring& path,
                           const std::function<bool(const std::string&)>& present,
                           std::vector<std::string>& pruned);

}  // namespace engine
