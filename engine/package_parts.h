// Parts that the rebuilt package needs to open and that the salvage could not give back: the
// manifest, the mimetype member and stand-ins for lost pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

inline constexpr char kTextMediaType[] = "application/vnd.oasis.opendocument.text";
// The document's main XML part, which the pipeline rewrites before the package is completed.
inline constexpr wchar_t kContentPartName[] = L"content.xml";

// The media type a manifest gives a packed file, by its name's extension (any letter case):
// text/xml for XML parts, application/rdf+xml for RDF, image types for pictures, "" for
// anything else.
std::string MediaTypeOf(const std::wstring& name);

// The media type that a mimetype member holds, or empty when it is no plausible media type
// (empty, too long, or holding anything but the characters of a type/subtype name).
std::string PlausibleMediaType(const std::vector<std::uint8_t>& content);

// The text of a manifest for a package of the given root media type and files (archive
// names, '/' between folders; neither the mimetype member nor the manifest itself). version
// is given to the manifest and its root entry when it is not empty: an office program
// refuses a package whose manifest version differs from its content's.
std::string ManifestText(const std::string& rootMediaType, const std::vector<std::wstring>& files,
                         const std::string& version);

// Every file below the folder, as archive names ('/' between folders), sorted; links and
// anything but regular files are left out, as the packing leaves them out.
std::vector<std::wstring> PackageFiles(const std::wstring& folder);

// A small PNG picture (a grey box with a cross) that stands in for a picture that was lost.
// The same bytes for every lost picture, whatever its name's extension: office programs
// tell a picture's format from its content.
const std::vector<std::uint8_t>& PlaceholderPicture();

}  // namespace engine
