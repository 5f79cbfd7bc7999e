// The bit-level decoder against zlib: the same bytes from every kind of stream zlib writes,
// resumption from any symbol, unknown bytes that spread through copies and nowhere else, and
// the stops of cut and broken streams.
#include "deflate/inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>

#include "tests/deflate_recovery/fixtures.h"

namespace deflatetest {
namespace {

using flate::Output;
using flate::Resume;
using flate::RunOptions;
using flate::Stop;

// One stream to decode: a zlib level (0 writes stored blocks), a strategy, a piece size for
// fed-in-pieces deflation (0 means one call), and which data to deflate.
struct StreamCase {
    const char* name;
    int level;
    int strategy;
    std::size_t piece;
    enum Data { Content, Random, Runs, Empty, Report } data;
};

// gtest prints a parameter through this, so failures name the case rather than dumping its fields.
std::ostream& operator<<(std::ostream& os, const StreamCase& c) {
    return os << c.name;
}

// Each call builds the data afresh from fixed seeds, so every test of a case sees the same bytes.
Bytes DataOf(const StreamCase& c) {
    switch (c.data) {
        case StreamCase::Content:
            return WriterContent(400, 7);
        case StreamCase::Random: {
            Random rnd(3);
            Bytes b(70000);
            for (auto& x : b) {
                x = static_cast<std::uint8_t>(rnd.Next());
            }
            return b;
        }
        // Byte i repeated i % 300 times, so runs run from 0 to 299 bytes and long runs give
        // matches of distance 1; for example i = 301 adds one byte 45, i = 0 and i = 300 add
        // nothing.
        case StreamCase::Runs: {
            Bytes b;
            for (int i = 0; i < 3000; ++i) {
                b.insert(b.end(), static_cast<std::size_t>(i % 300), static_cast<std::uint8_t>(i));
            }
            return b;
        }
        case StreamCase::Empty:
            return {};
        case StreamCase::Report:
            return ArchiveMember(ReadTestFile(TestDataPath("report.odt")), "content.xml");
    }
    // Reached only if `data` holds a value outside the enumerators.
    return {};
}

// Stored, fast, default, piecewise and best levels, fixed codes, literals only (Z_HUFFMAN_ONLY),
// distance-1 copies only (Z_RLE), data with few repeats, long runs, an empty member and a real
// document's member.
const StreamCase kStreams[] = {
    {"content_level6", 6, Z_DEFAULT_STRATEGY, 0, StreamCase::Content},
    {"content_level8_pieces", 8, Z_DEFAULT_STRATEGY, 4096, StreamCase::Content},
    {"content_level1", 1, Z_DEFAULT_STRATEGY, 0, StreamCase::Content},
    {"content_level9", 9, Z_DEFAULT_STRATEGY, 0, StreamCase::Content},
    {"content_stored", 0, Z_DEFAULT_STRATEGY, 0, StreamCase::Content},
    {"content_fixed", 6, Z_FIXED, 0, StreamCase::Content},
    {"content_huffman_only", 6, Z_HUFFMAN_ONLY, 0, StreamCase::Content},
    {"content_rle", 6, Z_RLE, 0, StreamCase::Content},
    {"random_level6", 6, Z_DEFAULT_STRATEGY, 0, StreamCase::Random},
    {"runs_level6", 6, Z_DEFAULT_STRATEGY, 0, StreamCase::Runs},
    {"empty", 6, Z_DEFAULT_STRATEGY, 0, StreamCase::Empty},
    {"report_odt_content", 6, Z_DEFAULT_STRATEGY, 0, StreamCase::Report},
};

// A case's data and the stream zlib makes of it.
struct Stream {
    Bytes data;
    Bytes packed;
};

// Deflates with the case's own level, strategy and piece size, so the packed bytes match the
// encoder settings under test.
Stream StreamOf(const StreamCase& c) {
    Stream s;
    s.data = DataOf(c);
    s.packed = Deflate(s.data, c.level, c.strategy, c.piece);
    return s;
}

// One run from the start of a stream with every block and symbol it decodes recorded.
struct Traced {
    flate::RunResult result;
    Output out;
    std::vector<flate::Block> blocks;
    std::vector<flate::Symbol> symbols;
};

// Setting the pointers makes Inflate append each block and symbol it decodes to the vectors in
// `t`; Resume{} starts at bit 0 with no window.
Traced InflateTraced(const Bytes& packed) {
    Traced t;
    RunOptions options;
    options.blocks = &t.blocks;
    options.symbols = &t.symbols;
    t.result = flate::Inflate(packed, Resume{}, t.out, options);
    return t;
}

class InflaterStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(InflaterStreams, DecodesWhatZlibWrote) {
    const auto [data, packed] = StreamOf(GetParam());
    const Traced traced = InflateTraced(packed);
    const flate::RunResult& r = traced.result;
    const Output& out = traced.out;
    const std::vector<flate::Block>& blocks = traced.blocks;
    // The end must come within the last byte: the padding after the final block's end code is less
    // than 8 bits.
    ASSERT_EQ(r.stop, Stop::End) << flate::StopName(r.stop) << " at bit " << r.bit;
    EXPECT_EQ(out.bytes, data);
    EXPECT_LE(r.bit, packed.size() * 8);
    EXPECT_GT(r.bit + 8, packed.size() * 8);
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(blocks.back().final);
    for (const flate::Block& b : blocks) {
        EXPECT_TRUE(b.ended);
    }
    // The final block's output must end exactly at the data's end, so no byte is left over or
    // missing.
    EXPECT_EQ(blocks.back().outEnd, data.size());
}

TEST_P(InflaterStreams, ResumesFromAnySymbol) {
    const auto [data, packed] = StreamOf(GetParam());
    const Traced traced = InflateTraced(packed);
    ASSERT_EQ(traced.result.stop, Stop::End);
    const std::vector<flate::Block>& blocks = traced.blocks;
    const std::vector<flate::Symbol>& symbols = traced.symbols;
    if (symbols.empty()) {
        return;  // stored blocks only
    }
    Random rnd(11);
    // Twenty symbols drawn with seed 11, so a failure repeats.
    for (int trial = 0; trial < 20; ++trial) {
        const flate::Symbol& s = symbols[rnd.Below(symbols.size())];
        // With the bytes before it as the window: exactly the rest.
        Output out;
        // The true bytes before the symbol serve as the window, so every copy finds its source.
        out.bytes.assign(data.begin(), data.begin() + s.out);
        ASSERT_EQ(flate::Inflate(packed, flate::ResumeAtSymbol(blocks, s), out).stop, Stop::End);
        EXPECT_EQ(out.bytes, data);

        // With an unknown window instead: every known byte right, and unknown exactly where
        // the copies lead back before the resumption point.
        Output blind = Output::UnknownWindow(32768);
        ASSERT_EQ(flate::Inflate(packed, flate::ResumeAtSymbol(blocks, s), blind).stop, Stop::End);
        ASSERT_EQ(blind.bytes.size(), 32768 + data.size() - s.out);
        // Model of what must be known: nothing before the resumption point, literals after it, and
        // a copied byte only if its source is known.
        std::vector<std::uint8_t> expectKnown(data.size(), 1);
        for (std::size_t i = 0; i < s.out; ++i) {
            expectKnown[i] = 0;
        }
        // Symbols come in decode order and each copy is walked byte by byte, so an overlapping
        // copy (distance below length) reads bytes it set itself; e.g. resuming at 1000, a copy at
        // 1200 with distance 300 reads 900 to 904, all unknown.
        for (const flate::Symbol& t : symbols) {
            if (t.out < s.out || t.length < 3) {
                continue;
            }
            for (std::size_t k = 0; k < t.length; ++k) {
                const std::size_t source = t.out + k - t.distance;
                expectKnown[t.out + k] =
                    source < s.out && s.out - source > 32768 ? 0 : expectKnown[source];
            }
        }
        for (std::size_t i = s.out; i < data.size(); ++i) {
            const std::size_t j = 32768 + i - s.out;
            ASSERT_EQ(blind.known[j], expectKnown[i]) << "byte " << i;
            if (blind.known[j]) {
                ASSERT_EQ(blind.bytes[j], data[i]) << "byte " << i;
            } else {
                // Unknown bytes must be written as zero, not as stale or guessed values.
                ASSERT_EQ(blind.bytes[j], 0) << "byte " << i;
            }
        }
    }
}

TEST_P(InflaterStreams, StopsAtTheBitAskedAndGoesOn) {
    const auto [data, packed] = StreamOf(GetParam());
    Output out;
    Resume at;
    RunOptions options;
    // A third of the way into the stream's bits; a short stream may reach its end before that.
    options.stopAtBit = packed.size() * 8 / 3;
    flate::RunResult r = flate::Inflate(packed, at, out, options);
    if (r.stop == Stop::StopBit) {
        EXPECT_GE(r.bit, options.stopAtBit);
        options.stopAtBit = UINT64_MAX;
        options.maxSymbols = 100;
        // Runs of at most 100 symbols, each continuing from the previous run's `next` into the
        // same output, until a stop other than the symbol limit.
        while ((r = flate::Inflate(packed, r.next, out, options)).stop == Stop::SymbolLimit) {
        }
    }
    EXPECT_EQ(r.stop, Stop::End);
    EXPECT_EQ(out.bytes, data);
}

TEST_P(InflaterStreams, CutStreamGivesAPrefixAndSaysSo) {
    const auto [data, packed] = StreamOf(GetParam());
    // No input, one byte, half, and all but the last byte; for tiny streams some of these coincide
    // or fall off the end and are skipped.
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{1}, packed.size() / 2, packed.size() - 1}) {
        if (keep >= packed.size()) {
            continue;
        }
        const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep));
        Output out;
        const flate::RunResult r = flate::Inflate(cut, Resume{}, out);
        EXPECT_EQ(r.stop, Stop::InputEnd) << keep;
        // Checked first because the three-argument std::equal below reads as many data bytes as
        // the output holds.
        ASSERT_LE(out.bytes.size(), data.size());
        EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), data.begin()));
        // zlib gets no farther than the last whole symbol either.
        EXPECT_GE(out.bytes.size() + 258, ZlibInflate(cut).size());
    }
}

// Instances are named by the case's name.
INSTANTIATE_TEST_SUITE_P(All, InflaterStreams, testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    Bytes stream;
    Stop stop;
};

TEST(Inflater, NamesTheFaultOfBrokenStreams) {
    const BrokenCase cases[] = {
        // 1 11: final block of type 3.
        {"reserved_block_type", {0x07}, Stop::BadBlockType},
        // Stored block whose NLEN is not the complement of LEN.
        {"stored_length", {0x01, 0x05, 0x00, 0x00, 0x00}, Stop::BadStoredLength},
        // Fixed block whose first code is the length symbol 286 (11000110).
        {"undefined_length_symbol", {0x1B, 0x03}, Stop::BadCode},
        // Fixed block: literal 'a' then a match of distance 2 after one byte.
        {"distance_before_start", {0x4B, 0x04, 0x42, 0x00}, Stop::BadDistance},
        // Dynamic block whose code length code has only one code of length 1.
        {"incomplete_code_length_code", {0x05, 0x00, 0x10, 0x00}, Stop::BadTables},
        // Non-final fixed block that ends, with no block after it.
        {"last_block_missing", {0x02, 0x00}, Stop::InputEnd},
    };
    // Both decoders must reject each stream: ours by naming its fault, zlib by not reaching the
    // stream's end.
    for (const BrokenCase& c : cases) {
        Output out;
        const flate::RunResult r = flate::Inflate(c.stream, Resume{}, out);
        EXPECT_EQ(r.stop, c.stop) << c.name << ": " << flate::StopName(r.stop);
        bool zlibComplete = true;
        ZlibInflate(c.stream, &zlibComplete);
        EXPECT_FALSE(zlibComplete) << c.name;
    }
}

TEST(Inflater, KeepsWithinTheOutputCap) {
    const Bytes data = WriterContent(200, 5);
    const Bytes packed = Deflate(data);
    Output out;
    RunOptions options;
    // The cap counts output bytes; the decoder must stay at or under it.
    options.maxOutput = 1000;
    const flate::RunResult r = flate::Inflate(packed, Resume{}, out, options);
    EXPECT_EQ(r.stop, Stop::OutputLimit);
    EXPECT_LE(out.bytes.size(), 1000u);
    // Within one longest copy (258 bytes) of the cap, so the run does not stop well short of it.
    EXPECT_GT(out.bytes.size(), 1000u - 258);
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), data.begin()));
    options.maxOutput = UINT64_MAX;
    // Resuming from `next` with no cap must continue in the same output to the full data.
    EXPECT_EQ(flate::Inflate(packed, r.next, out, options).stop, Stop::End);
    EXPECT_EQ(out.bytes, data);
}

TEST(Inflater, BuildsOnlyCodesZlibAccepts) {
    // One table is reused; each build replaces what the previous one left.
    flate::HuffmanTable t;
    // Code lengths as in deflate: 1/2 + 1/4 + 1/8 + 1/8 fills the code space exactly; {1, 1, 1}
    // overfills it and {1, 2} fills only 3/4.
    const std::uint8_t complete[] = {1, 2, 3, 3};
    const std::uint8_t over[] = {1, 1, 1};
    const std::uint8_t incomplete[] = {1, 2};
    const std::uint8_t single[] = {0, 1, 0};
    const std::uint8_t none[] = {0, 0};
    EXPECT_TRUE(flate::BuildTable(complete, t));
    EXPECT_FALSE(flate::BuildTable(over, t));
    EXPECT_FALSE(flate::BuildTable(incomplete, t));
    // A single code of length 1 is accepted even though it leaves half the space empty.
    EXPECT_TRUE(flate::BuildTable(single, t));
    EXPECT_EQ(t.entries[1], 0);  // the half no code covers
    // No lengths at all: the build succeeds with an empty code.
    EXPECT_TRUE(flate::BuildTable(none, t));
}

}  // namespace
}  // namespace deflatetest
