#include "engine/content_rewrite.h"

#include "platform/platform.h"

namespace engine {

XmlPartResult RewriteContentPart(const std::wstring& source, const std::wstring& target) {
    XmlPartResult result = RewriteXmlPart(source, target);
    if (result.state == XmlPartState::WriteFailed) {
        platform::CopyFile(source, target, /*failIfExists=*/false);
        result = CheckXmlPart(target);
    }
    return result;
}

}  // namespace engine
