/*
 * Builds the inputs and expected strings for the recovery tests. Text and WriterMembers make
 * document members, Overwrite and Splice damage an archive's bytes, and Losses, LossLine and CutAt
 * give the report text that tests compare exactly.
 */
#include "tests/engine_recovery/recovery_support.h"

#include <zlib.h>

#include <algorithm>

namespace recoverytest {

Bytes Text(const std::string& word, int repeat) {
    Bytes out;
    for (int i = 0; i < repeat; ++i) {
        // Each line carries its index, so no two lines are equal.
        testsupport::PutBytes(out, "<text:p>" + word + " " + std::to_string(i) + "</text:p>\n");
    }
    return out;
}

std::vector<testsupport::Member> WriterMembers() {
    using testsupport::ToBytes;
    // Tests index this order: [4] is styles.xml, [5] is content.xml and [6] is the manifest.
    return {
        {.name = "mimetype",
         .data = ToBytes("application/vnd.oasis.opendocument.text"),
         .method = 0},
        {.name = "Configurations2/toolbar/", .data = {}, .method = 0},
        {.name = "meta.xml", .data = Text("meta", 30), .method = 8, .useDescriptor = true},
        {.name = "Thumbnails/thumbnail.png", .data = NoiseWithoutP(5000, 11), .method = 0},
        {.name = "styles.xml", .data = Text("style", 900), .method = 8, .useDescriptor = true},
        {.name = "content.xml",
         .data = Text("paragraph", 6000),
         .method = 8,
         .useDescriptor = true},
        {.name = "META-INF/manifest.xml",
         .data = Text("entry", 20),
         .method = 8,
         .useDescriptor = true},
    };
}

std::wstring Losses(const engine::CRepairEngine& engine) {
    return engine.m_report.LossesLine();
}

std::wstring LossLine(const std::wstring& loss) {
    return engine::kLogLossesPrefix + loss;
}

std::wstring CutAt(const std::wstring& name, std::size_t kept, std::size_t expected) {
    // The share is floored and capped at 99, so a cut never reads 100%. For example, 1499 of 3000
    // gives 49, and 3000 of 3000 gives 99.
    const std::size_t percent = std::min<std::size_t>(kept * 100 / expected, 99);
    return name + L" cut at " + std::to_wstring(percent) + L"%";
}

Bytes Overwrite(Bytes bytes, std::size_t at, const Bytes& with) {
    // Precondition: at + with.size() must not exceed bytes.size().
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

Bytes Splice(const Bytes& bytes, std::size_t cut, std::size_t resume) {
    // Both cut and resume must be at most bytes.size(). With cut 100 and resume 400, the 300 bytes
    // between them are dropped.
    Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(resume), bytes.end());
    return out;
}

}  // namespace recoverytest
