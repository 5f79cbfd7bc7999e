// Decoding on past damage that cannot be undone.
//
// A Huffman decoder thrown out of step falls back into step by itself; what it decodes then is
// right, but its copies may reach back before the damage. So: from the first sign of damage,
// with the damaged block's code tables (its header lies before the damage), look for the bit
// from which decoding is in step again. Decodes started at 48 neighbouring bits (no symbol is
// longer) merge after a few symbols; where they have all merged lies a true symbol boundary,
// provided the starts lie past the damage, which a long clean decode from there confirms.
// When the block's tables are gone too (damage in its header, or damage reaching to its end),
// the next block header is looked for instead.
//
// From the sync point decoding goes on over a window of 32 KiB of unknown bytes: a byte
// copied from before the sync point is unknown, and unknown travels through later copies.
// How many bytes the damaged stretch stood for (the gap) decides where those copies land:
// with the member's recorded size and the rest decoded to the end it follows exactly;
// otherwise it is estimated from how well the bytes it would put beside known ones agree
// with the text before the damage, and taken only when one length clearly wins. With the gap
// settled, copies reaching back past it into the trusted text become known. Every byte
// marked known is decoded from bits that are in step, or copied from such bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deflate/budget.h"
#include "deflate/damage.h"

namespace flate {

struct ResyncOptions {
    unsigned rules = kAllRules;
    // Bits dropped after a sync point, in case the point lies within the tail of the damage:
    // twice the stretch searched through damage to find the point, at least marginBits, and
    // no more than searchedMarginBits or half the stretch, whichever is more. A point inside
    // 512 overwritten bytes (4096 bits) passes its checks now and then: 4096 bits dropped
    // after one found halfway into them leave nothing decoded from the damage.
    std::uint64_t marginBits = 512;
    std::uint64_t searchedMarginBits = 4096;
    // Dropped after a point whose fragment's first bytes the rules cannot check (few of them
    // copy known bytes from the window of text or more before the gap), or twice the stretch
    // searched if more: garbage decodes over an unknown window for thousands of bits now and
    // then, and such a point may lie anywhere in 512 overwritten bytes, even at their start.
    std::uint64_t blindMarginBits = 4608;
    // The most dropped after a point found past a broken rule with sound XML behind it.
    std::uint64_t longMarginBits = 2048;
    // Bits not trusted before a later sign of damage.
    std::uint64_t trustMarginBits = 1024;
    // A sync point must decode this many symbols without a sign (or reach the end).
    std::uint64_t validateSymbols = 2000;
    // How far past a sign the damaged block's tables are tried before a block header is
    // looked for instead.
    std::uint64_t tablesReachBits = 65536;
    std::uint64_t maxOutput = std::uint64_t{1} << 28;
    unsigned maxGaps = 8;
    // The member's recorded uncompressed size, when known. A decode from a point in step
    // never copies from before the member's first byte: from a point followed by n more
    // bytes, no copy reaches farther back than size - n bytes before it. Garbage decoded over
    // an unknown window often does, in a member shorter than the window.
    std::optional<std::uint64_t> memberSize;
    // The member is XML: decoded bytes that break its syntax are signs of damage too.
    bool xml = false;
};

inline constexpr std::uint64_t kLikelyMostBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kOriginsMostBytes = std::uint64_t{8} << 20;
inline constexpr std::uint32_t kNoOrigin = UINT32_MAX;

// A stretch recovered after a gap.
struct Fragment {
    Output out;                              // unknown bytes marked (and 0)
    std::uint64_t syncBit = 0;               // where its decoding started
    std::uint64_t endBit = 0;                // where its trusted part ends
    std::optional<std::uint64_t> gapLength;  // output bytes of the gap before it, if settled
    std::uint64_t gapGuess = 0;              // a rough guess when not settled
    // Likely values of bytes `out` marks unknown, 0 where there is none; empty when none.
    // Only after a first gap of settled length in XML, for a fragment of at most
    // kLikelyMostBytes: decoded from bits near the damage that are not vouched for.
    std::vector<std::uint8_t> likely;
    // For each byte `out` marks unknown, the offset in the gap of the byte it is a copy of
    // (through copies of copies); kNoOrigin for known bytes. Unknown bytes of one origin are
    // equal, whatever their value. Empty when not worked out: only after a first gap of
    // settled length, for a fragment of at most kOriginsMostBytes.
    std::vector<std::uint32_t> origin;
};

struct ResyncResult {
    std::vector<Fragment> fragments;  // in stream order
    // Set when the output before the damage proved less sound than the trust point given:
    // trust only up to here.
    std::optional<TrustPoint> trust;
    bool reachedEnd = false;  // the last fragment runs to the end of the last block
    bool budgetSpent = false;
};

// Recovers what follows the damage in `input`, whose decode is `trace`: the first sign lies
// at `signBit` and the output is trusted up to `trust`. `size` is the member's recorded
// uncompressed size when known.
ResyncResult Resynchronise(std::span<const std::uint8_t> input, const Trace& trace,
                           std::uint64_t signBit, TrustPoint trust,
                           std::optional<std::uint64_t> size, const ResyncOptions& options,
                           Budget& budget);

// A point where decoding is in step: a symbol boundary inside a block with known tables, or
// a block header.
struct SyncPoint {
    Resume at;
};

// The first sync point found from bit `from` on with the given tables (searching at most
// options.tablesReachBits), or nothing.
std::optional<SyncPoint> FindSyncWithTables(std::span<const std::uint8_t> input,
                                            std::shared_ptr<const Tables> tables, bool finalBlock,
                                            std::uint64_t from, const ResyncOptions& options,
                                            Budget& budget);

// The first block header from bit `from` on that decodes cleanly onwards, or nothing.
std::optional<SyncPoint> FindBlockHeader(std::span<const std::uint8_t> input, std::uint64_t from,
                                         const ResyncOptions& options, Budget& budget);

}  // namespace flate
