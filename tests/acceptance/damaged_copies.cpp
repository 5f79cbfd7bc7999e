#include "tests/acceptance/damaged_copies.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "tests/engine_pipeline/sample_document.h"

namespace acceptance {

Span FindMember(const Bytes& archive, const std::string& name) {
    using testsupport::Get16;
    using testsupport::Get32;
    namespace c = testsupport::central;
    const std::size_t end = archive.size() - testsupport::endrec::kFixedSize;
    std::size_t pos = Get32(archive, end + testsupport::endrec::kCentralOffset);
    while (pos + c::kFixedSize <= end && Get32(archive, pos) == testsupport::kCentralRecordSig) {
        const std::size_t nameLength = Get16(archive, pos + c::kNameLength);
        const std::string entry(
            archive.begin() + static_cast<std::ptrdiff_t>(pos + c::kFixedSize),
            archive.begin() + static_cast<std::ptrdiff_t>(pos + c::kFixedSize + nameLength));
        if (entry == name) {
            Span span;
            span.header = Get32(archive, pos + c::kLocalHeaderOffset);
            span.data = span.header + testsupport::local::kFixedSize +
                        Get16(archive, span.header + testsupport::local::kNameLength) +
                        Get16(archive, span.header + testsupport::local::kExtraLength);
            span.packed = Get32(archive, pos + c::kCompressedSize);
            span.method = Get16(archive, pos + c::kMethod);
            return span;
        }
        pos += c::kFixedSize + nameLength + Get16(archive, pos + c::kExtraLength) +
               Get16(archive, pos + c::kCommentLength);
    }
    ADD_FAILURE() << "no member " << name;
    return {};
}

std::string InflatePrefix(const std::uint8_t* data, std::size_t size) {
    std::string out;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        return out;
    }
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    char buffer[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
            break;
        }
    }
    inflateEnd(&z);
    return out;
}

// The inflated length of the content part that survives when the bytes from `at` on are lost.
std::size_t ContentBefore(const Bytes& original, const Span& content, std::size_t at) {
    if (at <= content.data) {
        return 0;
    }
    if (at >= content.data + content.packed) {
        return std::string::npos;
    }
    return InflatePrefix(original.data() + content.data, at - content.data).size();
}

// Damaged copies of an intact document.
std::vector<Damaged> DamagedCopies(const Bytes& original) {
    const std::size_t end = original.size() - testsupport::endrec::kFixedSize;
    EXPECT_EQ(testsupport::Get32(original, end), testsupport::kEndRecordSig);
    const std::size_t directory =
        testsupport::Get32(original, end + testsupport::endrec::kCentralOffset);
    const Span content = FindMember(original, "content.xml");
    const Span manifest = FindMember(original, "META-INF/manifest.xml");
    EXPECT_EQ(content.method, 8);

    std::vector<Damaged> copies;
    // Every member's bytes in place.
    const auto whole = [&](std::string label, Bytes bytes) {
        copies.push_back({std::move(label), std::move(bytes), std::string::npos, true, {}});
    };
    whole("undamaged", original);
    whole("directory-lost", Bytes(original.begin(), original.begin() + directory));
    Bytes zeroed = original;
    std::fill(zeroed.begin() + end, zeroed.end(), 0);
    whole("end-record-zeroed", zeroed);
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>((i * 37 + 11) % 0x4F);  // no 'P', no signature
    }
    garbage.insert(garbage.end(), original.begin(), original.end());
    whole("garbage-in-front", garbage);
    const std::size_t middle = directory + (end - directory) / 2;
    whole("cut-in-directory", Bytes(original.begin(), original.begin() + middle));
    whole("cut-in-end-record", Bytes(original.begin(), original.end() - 10));

    // Bytes overwritten in the middle of the member area, the rest intact: 2 KiB of zeros
    // halfway through, and 300 bytes of zeros in front of the content part's data.
    const auto overwrite = [&](std::string label, std::size_t at, std::size_t length) {
        Bytes hit = original;
        std::fill(hit.begin() + static_cast<long>(at),
                  hit.begin() + static_cast<long>(std::min(at + length, directory)), 0);
        const bool hitsContent = at < content.data + content.packed && at + length > content.header;
        copies.push_back({std::move(label), std::move(hit),
                          hitsContent ? ContentBefore(original, content, at) : std::string::npos});
    };
    overwrite("middle-overwritten", directory / 2, 2048);
    overwrite("before-content-overwritten", content.header > 300 ? content.header - 300 : 0, 300);
    // The styles part's local header destroyed and the directory lost: nothing but the
    // manifest tells that the part was there, and the log must say it is missing.
    const Span styles = FindMember(original, "styles.xml");
    Bytes stylesless(original.begin(), original.begin() + directory);
    std::fill(stylesless.begin() + static_cast<long>(styles.header),
              stylesless.begin() + static_cast<long>(styles.data), 0);
    copies.push_back(
        {"styles-header-destroyed", stylesless, std::string::npos, false, "styles.xml missing"});

    // Cut inside the content part's data.
    for (int percent : {50, 80, 90, 97}) {
        const std::size_t at = content.data + content.packed * percent / 100;
        copies.push_back({"content-cut-" + std::to_string(percent),
                          Bytes(original.begin(), original.begin() + static_cast<long>(at)),
                          ContentBefore(original, content, at)});
    }
    // Bit flips inside the content part's deflated data, the rest of the file intact.
    for (int percent : {75, 90}) {
        const std::size_t at = content.data + content.packed * percent / 100;
        Bytes flipped = original;
        flipped[at] ^= 0x24;
        flipped[at + 1] ^= 0x81;
        // Decoded output is trusted only up to a margin before the first sign of damage,
        // which shows late: the paragraphs that must come back end before that margin.
        copies.push_back({"content-flipped-" + std::to_string(percent), flipped,
                          ContentBefore(original, content, at > 512 ? at - 512 : 0)});
    }
    // 16 bytes overwritten halfway through the content part's deflated data, the rest intact:
    // the text after them is recovered where its paragraphs can be made out.
    {
        const std::size_t at = content.data + content.packed / 2;
        Bytes hit = original;
        for (std::size_t i = 0; i < 16; ++i) {
            hit[at + i] = static_cast<std::uint8_t>((i * 73 + 11 + at) & 0xFF);
        }
        copies.push_back({"content-overwritten-16", hit,
                          ContentBefore(original, content, at > 512 ? at - 512 : 0)});
    }
    // The content part's local header destroyed, the central directory intact: the central
    // record still tells where its data lies.
    Bytes headerless = original;
    std::fill(headerless.begin() + static_cast<long>(content.header),
              headerless.begin() + static_cast<long>(content.data), 0);
    copies.push_back({"content-header-destroyed", headerless});
    // Cut inside the manifest, the last member.
    const std::size_t inManifest = manifest.data + manifest.packed / 2;
    copies.push_back({"manifest-cut",
                      Bytes(original.begin(), original.begin() + static_cast<long>(inManifest))});
    // Cuts at several points of the member area.
    for (int percent : {15, 45, 75, 95}) {
        const std::size_t at = directory * percent / 100;
        copies.push_back({"members-cut-" + std::to_string(percent),
                          Bytes(original.begin(), original.begin() + static_cast<long>(at)),
                          ContentBefore(original, content, at)});
    }
    return copies;
}

// The document with its content part stored, a fault put in it: one 0xFF byte in the text
// of an early paragraph, stepped over as the rest is sound, and the part's first '<' flipped
// to '=', a single bit that the part's CRC-32 pins down.
std::vector<Damaged> StoredContentFaults(const std::wstring& document) {
    std::vector<testsupport::Member> members;
    const auto entries = sampledoc::ReadEntries(document);
    EXPECT_TRUE(entries.has_value());
    for (const auto& e : entries.value_or(std::vector<sampledoc::Entry>{})) {
        if (!e.name.empty() && e.name.back() != '/') {
            const bool stored = e.name == "mimetype" || e.name == "content.xml";
            members.push_back(sampledoc::MakeMember(e.name, e.data, stored ? 0 : 8));
        }
    }
    const Bytes archive = testsupport::BuildArchive(members).bytes;
    const Span content = FindMember(archive, "content.xml");
    const std::string text(archive.begin() + static_cast<long>(content.data),
                           archive.begin() + static_cast<long>(content.data + content.packed));
    // A letter in the text of the second paragraph that begins with one.
    std::size_t letter = std::string::npos;
    int seen = 0;
    for (std::size_t at = text.find("<text:p", text.find("<office:text"));
         at != std::string::npos && letter == std::string::npos;
         at = text.find("<text:p", at + 1)) {
        const std::size_t open = text.find('>', at) + 1;
        if (std::isalpha(static_cast<unsigned char>(text[open])) &&
            std::isalpha(static_cast<unsigned char>(text[open + 1])) && ++seen == 2) {
            letter = open + 1;
        }
    }
    EXPECT_NE(letter, std::string::npos);
    Bytes invalid = archive;
    invalid[content.data + letter] = 0xFF;
    Bytes flipped = archive;
    flipped[content.data] ^= 0x01;  // '<' -> '='
    return {{"stored-content-invalid-byte", invalid, std::string::npos, false,
             "content.xml: 1 damaged spot repaired at ", letter},
            {"stored-content-first-lt-flipped", flipped, std::string::npos, false,
             "content.xml: 1 bit error corrected"}};
}

}  // namespace acceptance
