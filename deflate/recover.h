// Recovery of one damaged ZIP member's data, the library's entry point.
//
// The caller (the repair engine) hands over a member's data as found in memory, with what the
// member's records say about it, once zlib has reported an error or the data disagrees with
// its recorded CRC-32 or size. In order, as far as the facts allow:
//   1. a text-mode transfer is undone: the CRs it added are removed, and CRs of genuine CR LF
//      pairs lost on the way are put back where the CRC-32 says (text_mode.h, edit_search.h);
//   2. flipped bits are undone: in stored data from the CRC-32 alone, in deflated data by a
//      search confirmed by the CRC-32 and size (edit_search.h);
//   3. otherwise the damage is located (damage.h): the output is trusted up to a margin
//      before its first sign, and decoding resumes where it falls back into step after it,
//      with the bytes that cannot be known marked (resync.h).
// Nothing is reported as whole unless the recorded CRC-32 and size confirm it, and every byte
// marked known is decoded from intact bits. Time is bounded by the caller's budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deflate/budget.h"
#include "deflate/damage.h"

namespace flate {

// What the member's records say (local header, data descriptor or central record).
struct MemberFacts {
    bool deflated = true;  // compression method 8; false for method 0 (stored)
    std::optional<std::uint32_t> crc32;
    std::optional<std::uint64_t> size;            // uncompressed
    std::optional<std::uint64_t> compressedSize;  // recorded; tells a text-mode transfer
    // The caller already took out the CR before every LF of the file (see text_mode.h), so
    // data shorter than its recorded compressed size lost genuine CRs, not its end.
    bool textModeUndone = false;
};

struct RecoverOptions {
    // The rules the member's encoder keeps (RulesKeptBy on the file's intact members).
    unsigned rules = kAllRules;
    // Output offset where the caller found the output wrong (the XML check).
    std::optional<std::uint64_t> damageAt;
    // Bits not trusted before a sign of damage (damage shows itself late: in the XML of real
    // documents its first sign came at most about 400 bits after the damage's first bit, and
    // rule breaks alone at most about 500), and after a point where decoding falls back into
    // step (the point may lie in the damage's tail).
    std::uint64_t trustMarginBits = 1024;
    std::uint64_t syncMarginBits = 512;  // the least dropped; see ResyncOptions::marginBits
    unsigned maxFlips = 3;
    // Cap on a member's decoded size; also never more than the recorded size allows.
    std::uint64_t maxOutput = std::uint64_t{256} << 20;
    bool resynchronise = true;
};

enum class Outcome : std::uint8_t {
    Intact,      // decodes whole and agrees with every recorded fact; nothing changed
    Repaired,    // made whole (flips or a text-mode transfer undone); CRC-32 and size agree
    Partial,     // damaged: the bytes before the damage, and what follows it where recovered
    Unverified,  // decodes whole with no sign of damage, yet disagrees with its recorded
                 // CRC-32 or size and no repair was found: the bytes as decoded, unvouched
    Unreadable,  // not one byte can be trusted
};

const char* OutcomeName(Outcome outcome);

// Bytes of the member that are missing from Recovery::data at one place.
struct Gap {
    std::uint64_t at = 0;                 // offset in Recovery::data
    std::optional<std::uint64_t> length;  // settled: exactly this many bytes
    std::uint64_t guess = 0;              // otherwise a rough estimate
};

struct Recovery {
    Outcome outcome = Outcome::Unreadable;
    // The recovered bytes, gaps left out. Unknown bytes are 0 and marked in `known`.
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> known;  // empty when every byte is known; else 1 or 0 per byte
    std::vector<Gap> gaps;
    // Likely values of the unknown bytes of data[likelyFrom...], 0 where there is none;
    // empty when there are none. Decoded from bits near the damage that are not vouched for
    // (see Fragment::likely): never part of `data`, and never to be shown as text.
    std::vector<std::uint8_t> likely;
    std::uint64_t likelyFrom = 0;
    // For each unknown byte of data[originFrom...], the gap's byte it is a copy of (see
    // Fragment::origin); empty when not worked out.
    std::vector<std::uint32_t> origin;
    std::uint64_t originFrom = 0;

    // What was undone.
    std::vector<std::uint64_t> flippedBits;  // bit indexes, in the data after step 1
    bool textModeUndone = false;             // step 1 took place
    std::uint64_t crsRemoved = 0;            // CR bytes taken out here
    std::uint64_t crsRestored = 0;           // genuine CR bytes put back

    // Where and what the damage is.
    SignKind firstSign = SignKind::None;
    std::optional<std::uint64_t> damageBit;     // first sign, as a bit of the data
    std::optional<std::uint64_t> damageOffset;  // the data is trusted up to this output offset
    std::optional<std::uint64_t> resyncBit;     // where decoding fell back into step
    std::uint64_t expectedSize = 0;             // the recorded size, else the decoded length
    std::uint64_t unknownBytes = 0;             // bytes of data marked unknown
    std::uint64_t lostBytes = 0;  // bytes of the member not recovered known (estimated)
    bool crcVerified = false;     // data has the recorded CRC-32 and size
    bool budgetSpent = false;
};

Recovery RecoverMember(std::span<const std::uint8_t> bytes, const MemberFacts& facts,
                       const RecoverOptions& options, Budget& budget);

}  // namespace flate
