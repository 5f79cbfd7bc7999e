// Well-formedness check of the package's XML parts, and the repair of a part that breaks.
//
// A part streams through a streaming XML parser, read in 64 KiB blocks. Only the stack of
// open element names, the end of the last sound piece of markup or text, and a compact
// history of what the part held so far (element names, which element held which, the ids
// used) are kept. A well-formed part is written out byte for byte.
//
// A part that breaks in sound surroundings (a stored part with a bad byte, a damaged tag, a
// stray end tag) has the fault stepped over when the bytes after it parse soundly again as
// the same document: an invalid character becomes U+FFFD, a damaged tag or entity reference
// is dropped, a mismatched end tag is resolved by the nesting of what follows. Where that
// cannot be done (the rest is gone or is garbage), the part is cut at the end of the last
// sound piece before the fault and completed by closing its open elements, innermost first,
// so that it is well-formed and keeps everything before the damage.
//
// Bytes that came out of a deflate stream that did not check out are never stepped over:
// garbage decoded after stream damage often looks like the document (it copies earlier
// text), so such a part is kept only up to its first sign of damage.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace engine {

enum class XmlPartState {
    Missing,     // the source could not be opened
    WellFormed,  // carried over byte for byte
    Repaired,    // damaged spots stepped over (see repairedAt), everything after them kept
    Completed,   // cut at the last sound piece and its open elements closed
    Unusable,    // nothing of the root element survived (an empty part, garbage): no target
    WriteFailed  // the target could not be written whole: no target
};

// Why a Completed part was cut.
enum class XmlCut {
    None,
    Broken,         // cut short, or a fault with nothing sound after it
    Untrusted,      // the bytes from XmlPartOptions::untrustedFrom on were left out
    Structure,      // structure the document cannot have, in a part that is not trusted
    TooDeep,        // nesting beyond what any document needs
    TokenTooLarge,  // one tag, comment or the like larger than any document's
};

// Where a part's bytes stop being the document's own. untrustedFrom is an offset into the
// part: the bytes from there on were decoded after damage to the stream they came from.
// kDamageNotLocated: the stream is damaged (or could not be verified), but where is not
// known. Either way nothing is stepped over: the part is kept up to the earliest of
// untrustedFrom, its first XML fault and its first piece of structure the document cannot
// have (nesting far deeper than anywhere before, an id used twice, an element where its
// parent does not allow it), and cut at the last sound point before that.
inline constexpr std::int64_t kAllTrusted = -1;
inline constexpr std::int64_t kDamageNotLocated = std::numeric_limits<std::int64_t>::max();

struct XmlPartOptions {
    std::int64_t untrustedFrom = kAllTrusted;
};

struct XmlPartResult {
    XmlPartState state = XmlPartState::Missing;
    // Of the source: where it was cut (Completed), its whole length otherwise.
    std::int64_t keptBytes = 0;
    std::int64_t totalBytes = 0;  // the source's length
    XmlCut cut = XmlCut::None;
    // Source offsets of the damaged spots that were stepped over, in order. A Completed part
    // may have some too, before its cut.
    std::vector<std::int64_t> repairedAt;
    // Where the parser first found the part not well-formed: the first byte of the faulty
    // token, which may lie some way before the damage itself (a tag whose quote was hit is
    // reported where its value runs into the next tag). -1 when the part parsed soundly as
    // far as it was read. For the salvage, a sign of where stream damage began.
    std::int64_t firstFault = -1;
    // Where the first structure the document cannot have begins (see XmlPartOptions), -1
    // when there is none. Looked for in every part, acted upon only in untrusted ones.
    std::int64_t firstStructureFault = -1;
    // Bytes the parser was made to scan, counting the rescans of a token that spans several
    // reads and the trial parses of a repair: the check's cost, kept in proportion to the
    // part.
    std::int64_t workBytes = 0;
    int parsersStarted = 0;
    // Package paths of the pictures the part refers to (xlink:href of images, fill images,
    // background images and list bullets), as written, without "./" and percent escapes;
    // only relative paths that stay inside the package. Each once, in order of appearance.
    std::vector<std::string> pictureRefs;
    // manifest:full-path of every manifest:file-entry, as written.
    std::vector<std::string> manifestPaths;
    // office:version of the root element, when it has one.
    std::string officeVersion;
};

// True for the states that leave a target: WellFormed, Repaired and Completed.
bool HasTarget(XmlPartState state);

// Writes target anew from source (the target is created or replaced), checked and, when the
// source breaks, repaired or completed. Every outcome but WellFormed, Repaired and Completed
// leaves no target.
XmlPartResult RewriteXmlPart(const std::wstring& source, const std::wstring& target,
                             const XmlPartOptions& options = {});

// Checks source without writing anything; the result is what RewriteXmlPart would give.
XmlPartResult CheckXmlPart(const std::wstring& source, const XmlPartOptions& options = {});

}  // namespace engine
