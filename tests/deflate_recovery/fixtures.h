// Fixtures of the deflate recovery tests: documents' XML as LibreOffice writes it, deflated
// by zlib as LibreOffice deflates it, and the damage done to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/zip_builder.h"

namespace deflatetest {

using testsupport::Bytes;

using testsupport::ToBytes;

// zlib raw deflate (32 KiB window, memory level 8), in one call or fed in pieces of `piece`
// bytes (as a writer that streams its output does).
Bytes Deflate(const Bytes& data, int level = 6, int strategy = 0, std::size_t piece = 0);
using testsupport::Crc32;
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

// A member's data with what its records say, as the engine would hand it over.
struct Sample {
    std::string name;
    Bytes data;    // uncompressed
    Bytes packed;  // raw deflate (or the data itself when stored)
    std::uint32_t crc = 0;
};
// LibreOffice-like content.xml of 1,000 paragraphs deflated by zlib at level 6 (three blocks,
// about 330 KB), the same at level 8 with 300 paragraphs, and report.odt's own content.xml
// as LibreOffice wrote it. Built once.
const Sample& WriterSample();
const Sample& WriterSampleLevel8();
const Sample& ReportSample();
// The same text with 30 paragraphs: a member far shorter than the 32 KiB window, where most
// copies after a gap reach into it and the encoder's rules have least to check.
const Sample& SmallWriterSample();

// How a recovery's bytes compare with the member's true data. Bytes before the first gap
// sit at their own offsets; a fragment after a gap of settled length sits where the lengths
// say; a fragment after an unsettled gap is placed where its longest known run occurs in the
// data (after what came before). Every byte marked known must equal the data there.
struct Comparison {
    std::size_t falseBytes = 0;         // known bytes that differ (or cannot be placed)
    std::size_t knownAfter = 0;         // known bytes after the first gap, placed and right
    std::size_t unknownBytes = 0;       // bytes marked unknown
    bool placed = true;                 // every fragment found its place
    std::vector<std::int64_t> falseAt;  // where the false bytes belong in the data (-1: nowhere)
};
}  // namespace deflatetest

namespace flate {
struct Recovery;
}

namespace deflatetest {
Comparison Compare(const flate::Recovery& rec, const Bytes& data);

// Paragraphs (text:p, text:h) that begin at or after `from` in the data: how many there are,
// how many come back whole (every byte present where the recovery places it, equal to the
// data or marked unknown), how many of those with every byte known, and the share of their
// bytes that come back known.
struct ParagraphScore {
    std::size_t after = 0;
    std::size_t back = 0;
    std::size_t exact = 0;  // every byte known and right
    double knownShare = 0;
};
ParagraphScore ScoreParagraphs(const flate::Recovery& rec, const Bytes& data, std::size_t from);

}  // namespace deflatetest
