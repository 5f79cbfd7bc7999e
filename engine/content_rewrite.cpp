/*
 * Rewrites the content part through the XML repair, falling back to a plain copy of the working
 * copy when writing fails.
 */
#include "engine/content_rewrite.h"

#include "platform/platform.h"

namespace engine {

XmlPartResult RewriteContentPart(const std::wstring& source, const std::wstring& target,
                                 const XmlPartOptions& options) {
    XmlPartResult result = RewriteXmlPart(source, target, options);
    if (result.state == XmlPartState::WriteFailed) {
        platform::CopyFile(source, target, /*failIfExists=*/false);
        // The result then tells what the copied part holds, not what the failed rewrite found.
        result = CheckXmlPart(target, options);
    }
    return result;
}

}  // namespace engine
