// Parts that the rebuilt package needs to open and that the salvage could not give back: the
// manifest, the mimetype member and stand-ins for lost pictures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

inline constexpr char kTextMediaType[] = "application/vnd.oasis.opendocument.text";
// The document's main XML part, which the pipeline rewrites before the package is completed.
inline constexpr wchar_t kContentPartName[] = L"content.xml";
inline constexpr wchar_t kStylesPartName[] = L"styles.xml";

// The media type a manifest gives a packed file, by its name's extension (any letter case):
// text/xml for XML parts, application/rdf+xml for RDF, image types for pictures, "" for
// anything else.
std::string MediaTypeOf(const std::wstring& name);

// The media type that a mimetype member holds, or empty when it is no plausible media type
// (empty, too long, or holding anything but the characters of a type/subtype name).
std::string PlausibleMediaType(const std::vector<std::uint8_t>& content);

// How many folders deep below the package's root the walks over the workspace go: the
// packing and the listing of the package's files see the same files.
inline constexpr int kMaxPackageDepth = 64;

// True when a manifest can name the member of this archive name (its bytes): UTF-8 with no
// control character and nothing else that XML cannot hold.
bool IsListableName(std::string_view name);

// Every file below the folder, as archive names ('/' between folders), sorted; links and
// anything but regular files are left out, as the packing leaves them out, and so is what
// lies deeper than kMaxPackageDepth folders.
std::vector<std::wstring> PackageFiles(const std::wstring& folder);

// A small PNG picture (a grey box with a cross) that stands in for a picture that was lost.
// The same bytes for every lost picture, whatever its name's extension: office programs
// tell a picture's format from its content.
const std::vector<std::uint8_t>& PlaceholderPicture();

}  // namespace engine
