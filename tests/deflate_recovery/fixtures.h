// Fixtures of the deflate recovery tests: documents' XML as LibreOffice writes it, deflated
// by zlib as LibreOffice deflates it, and the damage done to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deflatetest {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);

// zlib raw deflate (32 KiB window, memory level 8), in one call or fed in pieces of `piece`
// bytes (as a writer that streams its output does).
Bytes Deflate(const Bytes& data, int level = 6, int strategy = 0, std::size_t piece = 0);
std::uint32_t Crc32(const Bytes& data);
// What zlib inflates, and whether it reached the stream's end.
Bytes ZlibInflate(const Bytes& packed, bool* complete = nullptr);

// The whole content of a file of the test data folder (or any path); fails the test when
// it cannot be read.
Bytes ReadTestFile(const std::string& path);
std::string TestDataPath(const std::string& name);

// The uncompressed data of one member of a ZIP archive, found through its central directory.
Bytes ArchiveMember(const Bytes& archive, std::string_view name);

// Every member of a ZIP archive as stored, through its central directory.
struct PackedMember {
    std::string name;
    unsigned method = 0;
    Bytes packed;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};
std::vector<PackedMember> ArchiveMembers(const Bytes& archive);

// A content.xml as LibreOffice writes it: the long root element with its namespaces,
// automatic styles, then `paragraphs` headings and paragraphs of varied text with spans.
// The same seed gives the same text.
Bytes WriterContent(int paragraphs, std::uint32_t seed);

// Byte ranges [begin, end) of the text:p and text:h elements of an XML text, in order.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::vector<Range> Paragraphs(const Bytes& xml);

// A small deterministic random source for the damage.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // Uniform in [0, n).
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }

private:
    std::uint64_t state_;
};

void FlipBit(Bytes& bytes, std::uint64_t bit);

}  // namespace deflatetest
