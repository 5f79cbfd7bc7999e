// The content part, content.xml, written anew from its working copy before the document is
// rebuilt.
#pragma once

#include <string>

#include "engine/xml_repair.h"

namespace engine {

// Writes the content part `target` (which does not exist at the call) anew from its working
// copy `source`: byte for byte when the part is well-formed, with damaged spots in sound
// surroundings stepped over, cut at the last sound piece and completed where it breaks for
// good (see xml_repair.h; `options` say whether its bytes came out of a damaged stream). A missing
// or unusable source leaves no target. When the new part cannot be written whole (a full disk), the
// working copy is put back in its place as it was salvaged, so the document keeps its content. The
// result tells what the part came to, for the losses line.
//
// It departs from the design's plain copy of the part in checking and completing it, and in
// saying what it found.
XmlPartResult RewriteContentPart(const std::wstring& source, const std::wstring& target,
                                 const XmlPartOptions& options = {});

}  // namespace engine
