// The XML check of one part from arbitrary bytes, trusted and untrusted: checked alone and
// rewritten.
//
// After every input: a part written out is well-formed; one carried over whole is the input
// byte for byte; one that is not trusted has nothing stepped over and nothing kept from the
// untrusted offset on; the check alone tells what the rewrite did; and the work stays in
// proportion to the part.
#include <expat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/xml_repair.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;

bool WellFormed(const std::vector<std::uint8_t>& bytes) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    // Parts in encodings the parser does not know are checked byte by byte, as the check does.
    XML_SetUnknownEncodingHandler(
        parser,
        [](void*, const XML_Char*, XML_Encoding* info) -> int {
            for (int i = 0; i < 256; ++i) {
                info->map[i] = i;
            }
            info->data = nullptr;
            info->convert = nullptr;
            info->release = nullptr;
            return XML_STATUS_OK;
        },
        nullptr);
    const bool ok = XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    static const std::string root = fuzzsupport::PrivateRoot();
    const std::string source = root + "/part1.xml";
    const std::string target = root + "/part.xml";
    FUZZ_CHECK(fuzzsupport::WriteBytes(source, data, size));

    // The first byte, when the input is long enough, also picks an untrusted offset.
    std::vector<engine::XmlPartOptions> runs(1);
    if (size > 0) {
        runs.push_back(
            {static_cast<std::int64_t>(data[0]) * static_cast<std::int64_t>(size) / 256});
        runs.push_back({engine::kDamageNotLocated});
    }
    for (const engine::XmlPartOptions& options : runs) {
        const engine::XmlPartResult checked =
            engine::CheckXmlPart(platform::FromNative(source), options);
        const engine::XmlPartResult result = engine::RewriteXmlPart(
            platform::FromNative(source), platform::FromNative(target), options);
        FUZZ_CHECK(checked.state == result.state);
        FUZZ_CHECK(checked.keptBytes == result.keptBytes);
        FUZZ_CHECK(checked.repairedAt == result.repairedAt);
        std::vector<std::uint8_t> out;
        const bool written = fuzzsupport::ReadBytes(target, out);
        FUZZ_CHECK(written == engine::HasTarget(result.state));
        if (written) {
            FUZZ_CHECK(WellFormed(out));
        }
        if (result.state == engine::XmlPartState::WellFormed) {
            FUZZ_CHECK(out.size() == size && std::equal(out.begin(), out.end(), data));
        }
        if (options.untrustedFrom != engine::kAllTrusted) {
            FUZZ_CHECK(result.repairedAt.empty());
            FUZZ_CHECK(result.keptBytes <= options.untrustedFrom ||
                       result.state != engine::XmlPartState::Completed);
            if (result.state == engine::XmlPartState::Completed) {
                // Everything kept is the part's own first bytes.
                FUZZ_CHECK(out.size() >= static_cast<std::size_t>(result.keptBytes) &&
                           std::equal(data, data + result.keptBytes, out.begin()));
            }
        }
        FUZZ_CHECK(result.workBytes <= 4 * static_cast<std::int64_t>(size) + (9 << 20));
        platform::DeleteFile(platform::FromNative(target));
    }
    return 0;
}
