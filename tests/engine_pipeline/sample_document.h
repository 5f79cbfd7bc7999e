// A small, well-formed text document built in code, and a reader that lists what an
// archive written by the program holds. Shared by the engine and command-line tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace sampledoc {

struct Entry {
    std::string name;
    std::vector<std::uint8_t> data;
    // The defaulted comparison matches name and data, so whole entry lists from ReadEntries and
    // ExpectedEntries compare directly.
    bool operator==(const Entry&) const = default;
};

// Prints only the name and byte count, keeping the data bytes out of the output.
inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.name << " (" << e.data.size() << " bytes)";
}

// Method 0 stores the bytes as they are and method 8 deflates them.
inline testsupport::Member MakeMember(std::string name, std::vector<std::uint8_t> data,
                                      std::uint16_t method) {
    testsupport::Member m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.method = method;
    // As office programs write them: deflated data followed by a data descriptor.
    m.useDescriptor = method == 8;
    return m;
}

// Built afresh on each call, so Bytes and ExpectedEntries see the same names, bytes and order.
inline std::vector<testsupport::Member> Members() {
    using testsupport::ToBytes;
    std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content><office:body>"
        "<office:text>";
    // Appends 200 paragraphs, numbered 0 to 199.
    for (int i = 0; i < 200; ++i) {
        content += "<text:p>Paragraph " + std::to_string(i) + " of the report.</text:p>";
    }
    content += "</office:text></office:body></office:document-content>";
    std::vector<std::uint8_t> picture(3000);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        // Each byte keeps the low eight bits of the product, so i = 1 gives 138 and i = 2 gives
        // 269, which wraps to 13.
        picture[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    // The mimetype member comes first and is stored uncompressed, with the other members following
    // in this listed order.
    return {
        MakeMember("mimetype", ToBytes("application/vnd.oasis.opendocument.text"), 0),
        MakeMember("content.xml", ToBytes(content), 8),
        MakeMember("Pictures/a.png", picture, 0),
        MakeMember("styles.xml", ToBytes("<office:document-styles/>"), 8),
        // The manifest lists every file, as an office program writes it.
        MakeMember("META-INF/manifest.xml",
                   ToBytes("<manifest:manifest><manifest:file-entry manifest:full-path=\"/\"/>"
                           "<manifest:file-entry manifest:full-path=\"content.xml\"/>"
                           "<manifest:file-entry manifest:full-path=\"Pictures/a.png\"/>"
                           "<manifest:file-entry manifest:full-path=\"styles.xml\"/>"
                           "</manifest:manifest>"),
                   8),
    };
}

inline std::vector<std::uint8_t> Bytes() {
    return testsupport::BuildArchive(Members()).bytes;
}

// Keeps the names, order and uncompressed bytes of Members, which is the result a correct
// ReadEntries gives for the archive from Bytes.
inline std::vector<Entry> ExpectedEntries() {
    std::vector<Entry> out;
    for (const testsupport::Member& m : Members()) {
        out.push_back({m.name, m.data});
    }
    return out;
}

inline std::optional<std::vector<std::uint8_t>> Inflate(const std::uint8_t* data, std::size_t size,
                                                        std::size_t expected) {
    // One byte to spare: zlib wants room to write even when a stream inflates to nothing,
    // and a stream that gives more than expected shows there.
    std::vector<std::uint8_t> out(expected + 1);
    z_stream z{};
    // A window value of -15 reads raw deflate data with no zlib header or trailer.
    if (inflateInit2(&z, -15) != Z_OK) {
        return std::nullopt;
    }
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    // The result counts only if the stream ended and gave exactly the expected count; an overlong
    // stream reaches the spare byte and fails here.
    const bool ok = rc == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    // Drops the spare byte before returning.
    out.resize(expected);
    return ok ? std::optional(out) : std::nullopt;
}

// The entries an archive's central directory lists, in that order, with their data;
// nullopt when the archive is not well formed.
inline std::optional<std::vector<Entry>> ReadEntries(const std::wstring& path) {
    using testsupport::Get16;
    using testsupport::Get32;
    const auto bytes = testsupport::ReadFileBytes(path);
    if (!bytes || bytes->size() < 22) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& b = *bytes;
    const std::size_t end = b.size() - 22;
    // The end record is looked for only in the last 22 bytes, so an archive with a trailing
    // comment reads as not well formed.
    if (Get32(b, end) != testsupport::kEndRecordSig) {
        return std::nullopt;
    }
    // Offset 10 holds the total entry count and offset 16 the start of the central directory.
    const std::size_t count = Get16(b, end + 10);
    std::size_t pos = Get32(b, end + 16);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        // The 46-byte fixed part of the central record must fit before any of its fields are read.
        if (pos + 46 > b.size() || Get32(b, pos) != testsupport::kCentralRecordSig) {
            return std::nullopt;
        }
        const std::uint16_t method = Get16(b, pos + 10);
        const std::uint32_t crc = Get32(b, pos + 16);
        const std::size_t packed = Get32(b, pos + 20);
        const std::size_t size = Get32(b, pos + 24);
        const std::size_t nameLength = Get16(b, pos + 28);
        const std::size_t skip = nameLength + Get16(b, pos + 30) + Get16(b, pos + 32);
        const std::size_t local = Get32(b, pos + 42);
        Entry entry;
        entry.name.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 46),
                          b.begin() + static_cast<std::ptrdiff_t>(pos + 46 + nameLength));
        if (local + 30 > b.size() || Get32(b, local) != testsupport::kLocalHeaderSig) {
            return std::nullopt;
        }
        // Data begins after the local header's own name and extra field, whose lengths may differ
        // from the central record's.
        const std::size_t data = local + 30 + Get16(b, local + 26) + Get16(b, local + 28);
        if (data + packed > b.size()) {
            return std::nullopt;
        }
        // A stored entry whose packed and unpacked sizes differ is treated as malformed.
        if (method == 0 && packed == size) {
            entry.data.assign(b.begin() + static_cast<std::ptrdiff_t>(data),
                              b.begin() + static_cast<std::ptrdiff_t>(data + packed));
        } else if (method == 8) {
            auto inflated = Inflate(b.data() + data, packed, size);
            if (!inflated) {
                return std::nullopt;
            }
            entry.data = std::move(*inflated);
        } else {
            return std::nullopt;
        }
        // The checksum is tested on the decoded bytes, so it catches both bad stored bytes and bad
        // inflation.
        if (testsupport::Crc32(entry.data) != crc) {
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
        // The next central record follows this one's name, extra field and comment.
        pos += 46 + skip;
    }
    return entries;
}

}  // namespace sampledoc
