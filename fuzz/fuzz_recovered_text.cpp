// The return of text recovered past damage, from arbitrary bytes: a stretch whose NUL bytes
// could not be known. With the first byte odd, the rest is two halves: the stretch, and the
// likely value of each of its bytes (0 for none). With its second bit set, the unknown bytes
// come from a few origins: the low bits of the second half's byte, or of the position.
//
// After every input: what goes back is well-formed inside the content part's root, with
// its namespaces bound, and holds no NUL byte.
#include <expat.h>

#include <cstdint>
#include <string>

#include "engine/recovered_text.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;

const std::string kRoot =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\">";

bool WellFormedInRoot(const std::string& paragraphs) {
    const std::string doc = kRoot + paragraphs + "</office:document-content>";
    XML_Parser parser = XML_ParserCreateNS("UTF-8", ' ');
    const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) {
        return 0;
    }
    const bool withLikely = (data[0] & 1) != 0;
    const std::size_t length = withLikely ? (size - 1) / 2 : size - 1;
    engine::RecoveredStretch stretch;
    stretch.bytes.assign(reinterpret_cast<const char*>(data) + 1, length);
    stretch.known.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        stretch.known[i] = stretch.bytes[i] != '\0' ? 1 : 0;
    }
    if (withLikely) {
        stretch.likely.assign(data + 1 + length, data + 1 + 2 * length);
        for (std::size_t i = 0; i < length; ++i) {
            if (stretch.known[i] != 0) {
                stretch.likely[i] = 0;
            }
        }
    }
    if ((data[0] & 2) != 0) {
        stretch.origin.assign(length, UINT32_MAX);
        for (std::size_t i = 0; i < length; ++i) {
            if (stretch.known[i] == 0) {
                stretch.origin[i] = (withLikely ? data[1 + length + i] : i) & 7;
            }
        }
    }
    const std::string back = engine::WholeParagraphs(stretch, kRoot);
    FUZZ_CHECK(back.find('\0') == std::string::npos);
    FUZZ_CHECK(WellFormedInRoot(back));
    return 0;
}
