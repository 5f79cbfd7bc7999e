#include "engine/content_rewrite.h"

#include "platform/platform.h"

namespace engine {

XmlPartResult RewriteContentPart(const std::wstring& source, const std::wstring& target,
                                 const XmlPartOptions& options) {
    XmlPartResult result = RewriteXmlPart(source, target, options);
    if (result.state == XmlPartState::WriteFailed) {
        // The working copy goes back in its place by a rename, which needs no room on the
        // disk that just refused a write.
        platform::DeleteFileEvenIfReadOnly(target);
        if (!platform::RenameNoReplace(source, target)) {
            platform::CopyFile(source, target, /*failIfExists=*/false);
        }
        result = CheckXmlPart(target, options);
    }
    return result;
}

}  // namespace engine
