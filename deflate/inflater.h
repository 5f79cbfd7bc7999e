// A bit-level raw deflate (RFC 1951) decoder for damaged streams.
//
// zlib can only start at the beginning of a stream and stops at the first error. Recovering
// past damage needs more: start at any bit with a given block's code tables, decode on top of
// a window whose bytes may be unknown (unknown spreads through copies), record every symbol
// with its bit position so that decoding can resume from any symbol, and stop at a chosen bit
// to compare alternatives. Everything here works on one in-memory input span.
//
// Hard bounds, whatever the input: no read outside the input span, no more output than the
// run's cap, and a run ends after at most (input bits + output bytes + 1) steps, since every
// step consumes input bits or produces output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace flate {

class RuleChecker;

// A canonical Huffman code as a lookup table indexed by the next `bits` input bits (first
// bit lowest). An entry is symbol << 4 | code length; 0 marks a bit pattern no code starts.
struct HuffmanTable {
    std::vector<std::uint16_t> entries;
    unsigned bits = 0;
};

// The two codes a compressed block decodes with.
struct Tables {
    HuffmanTable litlen;
    HuffmanTable dist;
    // Code length per symbol as the header gave them: litlen 0..287, dist 0..31.
    std::vector<std::uint8_t> litlenLengths;
    std::vector<std::uint8_t> distLengths;
};

// The fixed-code tables (block type 1), built once.
std::shared_ptr<const Tables> FixedTables();

enum class BlockType : std::uint8_t { Stored = 0, Fixed = 1, Dynamic = 2 };

// One block as the decoder met it.
struct Block {
    std::uint64_t headerBit = 0;  // first bit of its 3-bit header
    std::uint64_t dataBit = 0;    // first bit of its first symbol (stored: of its first byte)
    std::uint64_t endBit = 0;     // first bit after its end code or stored data, once `ended`
    std::uint64_t outStart = 0;   // output offset of its first byte
    std::uint64_t outEnd = 0;     // output offset after its last byte, once `ended`
    BlockType type = BlockType::Stored;
    bool final = false;
    bool ended = false;
    std::uint32_t storedLength = 0;
    std::shared_ptr<const Tables> tables;  // null for stored blocks
};

// One decoded code symbol. Stored data is not listed; its block says where it lies.
struct Symbol {
    std::uint64_t bit = 0;       // first bit of its code
    std::uint32_t out = 0;       // output offset of its first byte
    std::uint16_t length = 0;    // 0: end of block; 1: a literal; 3..258: a match
    std::uint16_t distance = 0;  // the match's distance; 0 otherwise
};

// Deflate makes at most 258 bytes of two bits (a one-bit length code and a one-bit distance
// code): no stream of `bits` stands for more output than this.
constexpr std::uint64_t MostBytesOf(std::uint64_t bits) {
    return (bits / 2 + 1) * 258;
}

// Decoded bytes, with a known-mask when some of them are unknown. An unknown byte holds 0
// (NUL, which XML never contains).
struct Output {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> known;  // empty: every byte known; else 1 (known) or 0 per byte

    bool TracksUnknown() const { return !known.empty(); }
    bool IsKnown(std::size_t i) const { return known.empty() || known[i] != 0; }
    // A window of n unknown bytes followed by nothing; decoding after it marks every byte
    // copied from the window unknown.
    static Output UnknownWindow(std::size_t n);
    void Truncate(std::size_t n);
};

// Where a run starts (or where the previous one can go on).
struct Resume {
    enum class At : std::uint8_t { BlockHeader, Codes, Stored };
    std::uint64_t bit = 0;
    At at = At::BlockHeader;
    bool finalBlock = false;               // of the block under way (Codes, Stored)
    std::shared_ptr<const Tables> tables;  // Codes
    std::uint32_t storedLeft = 0;          // Stored: bytes of the block still to copy
};

enum class Stop : std::uint8_t {
    End,              // the end code of the last block was read
    InputEnd,         // the input ran out before the last block ended
    BadBlockType,     // block type 3
    BadStoredLength,  // LEN and NLEN of a stored block disagree
    BadTables,        // a dynamic header's code lengths make no usable code
    BadCode,          // no code starts with the next bits, or a symbol deflate leaves undefined
    BadDistance,      // a match reaching back before the start of the output
    RuleBreak,        // output zlib's encoder does not produce (see RuleChecker)
    OutputLimit,      // the next symbol would pass the output cap
    SymbolLimit,      // the run decoded its allowance of symbols
    StopBit,          // reached the symbol boundary the caller asked for
    BlockEnd,         // a block ended and the caller asked to stop there
};

// True for the stops that mean the bits cannot be deflate data as they stand.
bool IsDecodeError(Stop stop);
const char* StopName(Stop stop);

struct RunOptions {
    // Appended with every block started (and completed when its end is read) and, from bit
    // `recordFromBit` on, every code symbol.
    std::vector<Block>* blocks = nullptr;
    std::vector<Symbol>* symbols = nullptr;
    std::uint64_t recordFromBit = 0;
    // Checked after every symbol; the run stops at the first break.
    RuleChecker* rules = nullptr;
    // Stop at the first symbol boundary (or block header) at or after this bit.
    std::uint64_t stopAtBit = UINT64_MAX;
    std::uint64_t maxSymbols = UINT64_MAX;
    // Cap on the output's total length (window included). Never above 4 GiB - 1.
    std::uint64_t maxOutput = std::uint64_t{1} << 30;
    bool stopAtBlockEnd = false;
};

struct RunResult {
    Stop stop = Stop::End;
    // For errors and rule breaks: the first bit of the symbol or header at fault. For End:
    // the bit after the last block. Otherwise: where `next` resumes.
    std::uint64_t bit = 0;
    // Where decoding can go on after StopBit, SymbolLimit, BlockEnd and OutputLimit, and after
    // RuleBreak (past the symbol that showed the break).
    Resume next;
    std::uint64_t symbols = 0;  // code symbols decoded (end codes included)
};

// Decodes input from `from`, appending to `out` (whose bytes are the window that matches
// may reach into). `out` ends with exactly the bytes of the completed symbols.
RunResult Inflate(std::span<const std::uint8_t> input, const Resume& from, Output& out,
                  const RunOptions& options = {});

// Reads the block header at `bit`. On success, `block` holds its type, final flag, data bit
// and tables (the out fields are left alone) and the result is Stop::End; otherwise the
// error (BadBlockType, BadStoredLength, BadTables, InputEnd).
Stop ReadBlockHeader(std::span<const std::uint8_t> input, std::uint64_t bit, Block& block);

// Builds a table from code lengths as zlib accepts them: no over-subscribed code, and no
// incomplete code apart from a single code of length 1; with no code at all every lookup
// fails. False when the lengths make no usable code.
bool BuildTable(std::span<const std::uint8_t> lengths, HuffmanTable& table);

// The block a bit belongs to: the last block whose header starts at or before it. Blocks must
// be in stream order; returns blocks.size() when none.
std::size_t BlockAt(const std::vector<Block>& blocks, std::uint64_t bit);

// Resume point at symbol `i` of a recording (its block looked up in `blocks`).
Resume ResumeAtSymbol(const std::vector<Block>& blocks, const Symbol& symbol);

}  // namespace flate
