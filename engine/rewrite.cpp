// The content part is written anew from its working copy: carried over byte for byte when it
// is well-formed, with its damaged spots stepped over where what follows them is sound, cut at
// the last sound piece and completed where the rest is lost.
#include "engine/repair_engine.h"
#include "engine/xml_repair.h"

namespace engine {

void RewriteContentPart(const std::wstring& source, const std::wstring& target) {
    RewriteXmlPart(source, target);
}

}  // namespace engine
