// Where the damage in a deflate stream begins, from the stream alone and from a hint of the
// caller's.
//
// Damage shows itself late: an invalid code, a match reaching before the output, a block that
// is not the last when the data ends, a rule of the encoder broken (see encoder_rules.h), or an
// error in the decoded XML that the caller found. Each sign is a point at or after the damage;
// the earliest one bounds it. The bytes decoded just before a sign can already be wrong (a
// damaged stretch may decode into plausible symbols for a while), so the output is trusted
// only up to a margin of bits before the sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "deflate/encoder_rules.h"
#include "deflate/inflater.h"

namespace flate {

// A whole decode with everything recorded: output, blocks, symbols.
struct Trace {
    Output out;
    std::vector<Block> blocks;
    std::vector<Symbol> symbols;
    RunResult run;  // how the decode ended; no rules were checked
    std::uint64_t inputBits = 0;
};

// Decodes the input from its first bit as far as it goes, up to maxOutput bytes.
Trace DecodeTrace(std::span<const std::uint8_t> input, std::uint64_t maxOutput);

enum class SignKind : std::uint8_t {
    None,          // decoded to the end of the last block and broke no rule
    DecodeError,   // the bits cannot be deflate data (see IsDecodeError)
    RuleBreak,     // output the encoder does not produce
    CallerOffset,  // the caller's offset (an XML error in the output, say)
    InputEnd,      // the input ran out before the last block ended (a cut member)
    EarlyEnd,      // the last block ended well before the data does (at its end code)
    WrongSize,     // decoded to the end with no other sign, to a size other than recorded
    OutputLimit,   // the decode reached its output cap
};

const char* SignName(SignKind kind);

struct DamageSign {
    SignKind kind = SignKind::None;
    std::uint64_t bit = 0;   // first bit of the symbol or block header that shows it
    std::uint64_t out = 0;   // output offset of that symbol
    Stop stop = Stop::End;   // DecodeError: which one
    Rule rule = Rule::None;  // RuleBreak: which one
};

// The earliest sign in a trace: its decode stop, the first break of the given rules, and the
// symbol that wrote the caller's output offset (when given). A cut member (InputEnd) and an
// output cap count only when nothing earlier shows; so does a last block followed by more
// data (EarlyEnd, placed at that block's end code, or at its header when it is stored).
DamageSign FirstSign(const Trace& trace, unsigned rules,
                     std::optional<std::uint64_t> callerOffset = std::nullopt);

// The first rule break at or after symbol `from` of the trace (a fresh checker, so the
// symbols before `from` are not looked at); nothing when none.
std::optional<DamageSign> FirstRuleBreak(const Trace& trace, unsigned rules, std::size_t from = 0);

// Offset of the first byte of `out` from `from` on that well-formed XML cannot have where it
// stands (a tag, an entity or a UTF-8 character broken off, a control character), or SIZE_MAX.
// Unknown bytes (see Output) leave the reader unsure where it stands until the next '<'.
// Garbage decoded from damaged bits breaks this within a few dozen bytes where the encoder's
// rules can stay silent for thousands.
std::size_t FirstXmlFault(const Output& out, std::size_t from);

// Whether a member's decoded output is XML (it opens with an XML declaration).
bool IsXml(const Output& out);

// How many bits before a sign the output may already be wrong. After damage the decoder
// runs on in step but copies from the wrong places, and breaks a rule now and then; the first
// break comes about as late after the damage as the breaks that follow come after each other.
// So the margin is several times the mean spacing of the next breaks, and at least `minimum`
// (and at most kMostMarginBits). In XML output (`xml`) its faults count as breaks.
inline constexpr std::uint64_t kMostMarginBits = 65536;
std::uint64_t MarginFor(const Trace& trace, const DamageSign& sign, unsigned rules,
                        std::uint64_t minimum, bool xml = false);

// A point the output can be trusted up to: a symbol boundary (or block start).
struct TrustPoint {
    std::uint64_t bit = 0;
    std::uint64_t out = 0;
};

// The last symbol boundary at least marginBits before `bit` (output offset 0 when none).
TrustPoint TrustBefore(const Trace& trace, std::uint64_t bit, std::uint64_t marginBits);

// Index of the symbol that wrote output byte `offset` (symbols.size() when none did: a stored
// block, or past the end).
std::size_t SymbolWriting(const Trace& trace, std::uint64_t offset);

}  // namespace flate
