// Well-formedness check of the package's XML parts, and the completion of a part that breaks.
//
// A part streams through one 64 KiB buffer and a streaming XML parser. Only the stack of open
// element names and the end of the last sound piece of markup or text are kept. A well-formed
// part is written out byte for byte. A part that breaks (cut short, garbage, invalid UTF-8)
// is cut at the end of the last sound piece before the fault and completed by closing its
// open elements, innermost first, so it is well-formed and keeps everything before the damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

enum class XmlPartState {
    Missing,     // the source could not be opened
    WellFormed,  // carried over byte for byte
    Completed,   // cut at the last sound piece and its open elements closed
    Unusable,    // nothing of the root element survived (an empty part, garbage): no target
    WriteFailed  // the target could not be written whole: no target
};

struct XmlPartResult {
    XmlPartState state = XmlPartState::Missing;
    std::int64_t keptBytes = 0;   // of the source, before the closing tags
    std::int64_t totalBytes = 0;  // the source's length
    // Package paths of the pictures the part refers to (xlink:href of images, fill images,
    // background images and list bullets), as written, without "./" and percent escapes;
    // only relative paths that stay inside the package. Each once, in order of appearance.
    std::vector<std::string> pictureRefs;
    // manifest:full-path of every manifest:file-entry, as written.
    std::vector<std::string> manifestPaths;
    // office:version of the root element, when it has one.
    std::string officeVersion;
};

// Writes target anew from source (the target is created or replaced), checked and, when the
// source breaks, completed. Every outcome but WellFormed and Completed leaves no target.
XmlPartResult RewriteXmlPart(const std::wstring& source, const std::wstring& target);

// Checks source without writing anything; the state is what RewriteXmlPart would give.
XmlPartResult CheckXmlPart(const std::wstring& source);

}  // namespace engine
