// Benchmark documents: realistic OpenDocument Text files of a chosen size, written the way
// LibreOffice writes them, and a damaged copy of each with the central directory cut off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One member as it lies in the file.
struct MemberRecord {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::int64_t headerOffset = 0;
    std::int64_t dataOffset = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;
};

// What fills a document besides its text.
enum class DocumentKind {
    // Pictures of random bytes behind a PNG or JPEG signature, a tenth of the size in text.
    kRandomPictures,
    // Pictures shaped like JPEG files: a header of metadata and tables that deflate shrinks,
    // then entropy-coded data (random bytes with 0xFF stuffed as in JPEG) that it does not.
    kJpegPictures,
    // Text alone: content.xml takes the whole size, compressed; no pictures but the
    // thumbnail.
    kTextOnly,
};

struct Document {
    std::string intactPath;
    std::string damagedPath;
    std::int64_t intactSize = 0;
    std::int64_t damagedSize = 0;  // where the central directory began
    std::vector<MemberRecord> members;
    DocumentKind kind = DocumentKind::kRandomPictures;
    int pictures = 0;
    std::uint64_t contentXmlSize = 0;  // uncompressed
};

// Writes `folder`/`stem`.odt of about `targetBytes` bytes and the damaged copy
// `folder`/`stem`-damaged.odt. The layout is LibreOffice's: mimetype stored first, the
// empty Configurations2 folder entries, the XML parts deflated with a data descriptor
// behind each (flag bit 3, zero CRC and sizes in the local header), a stored thumbnail, a
// large content.xml of ordinary text, stored pictures of the kind asked for, and
// META-INF/manifest.xml last. The same size and kind always give the same bytes.
bool MakeDocument(const std::string& folder, const std::string& stem, std::int64_t targetBytes,
                  DocumentKind kind, Document& out, std::string& error);

}  // namespace bench
