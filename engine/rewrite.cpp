// The content part is written anew from its working copy: carried over byte for byte when it
// is well-formed, cut at the last sound piece and completed when it breaks.
#include "engine/repair_engine.h"
#include "engine/xml_repair.h"

namespace engine {

void RewriteContentPart(const std::wstring& source, const std::wstring& target) {
    RewriteXmlPart(source, target);
}

}  // namespace engine
