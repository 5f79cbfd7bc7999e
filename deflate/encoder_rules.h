// Output that zlib's deflate (levels 6 to 9, 32 KiB window) never produces.
//
// A damaged stream rarely fails to decode: a Huffman decoder falls back into step within a few
// symbols and goes on producing copies of earlier text (often from the wrong place, since the
// damaged stretch decoded to a different length). What gives the damage away is that the
// decoded symbols break habits every zlib stream keeps:
//   - no match reaches farther back than 32,506 bytes (the window less its lookahead);
//   - no match of length 3 reaches farther back than 4,096 bytes (zlib drops those);
//   - every match is as long as its source allows: the byte after it differs from the byte
//     after its source, unless it is 258 bytes long (zlib extends each candidate fully);
//   - no match is shorter than the one the nearest earlier occurrence of its first three
//     bytes offers: zlib's hash chain visits that occurrence first, and a match is emitted
//     only when nothing longer was found;
//   - a literal is emitted where a match of four bytes or more was possible only because a
//     longer match follows (lazy evaluation): the match that ends a run of literals is longer
//     than the one the nearest earlier occurrence offers at any literal of the run.
// The last two look back 4,096 bytes, and only to occurrences zlib's hash chain reaches for
// sure (fewer than 32 positions of the same zlib hash lie between; levels 6 to 9).
// A flush point (an empty stored block) ends a match early and may empty zlib's hash, so the
// checks start afresh there.
//
// zlib at levels 6 to 9 keeps every rule; LibreOffice, OpenOffice.org, Java and Python write
// through it. Other encoders break some rules as a matter of course (Microsoft Word's far short
// matches; some re-packers' shorter matches), so the rules a member's encoder keeps are best
// learnt from the intact members of the same file (RulesKeptBy). A rule that does not hold
// makes damage look earlier than it is, never later.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flate {

enum class Rule : std::uint8_t {
    None = 0,
    FarDistance = 1,    // distance above 32,506
    FarShortMatch = 2,  // length 3, distance above 4,096
    NotMaximal = 4,     // the match's source goes on matching
    LiteralRun = 8,     // a literal where a match as long as the run's end was possible
    NearerLonger = 16,  // a nearer earlier occurrence offers a longer match
};

inline constexpr unsigned kAllRules = 31;

const char* RuleName(Rule rule);

// Whether a stream kept to these rules shows damage soon after it: a damaged stretch decodes
// into copies from the wrong places, and those break NotMaximal within a few dozen symbols.
// The other rules alone stay silent through thousands of symbols of garbage, so a stream
// that decodes to its end under them only, at the wrong length, says nothing of where its
// damage lies.
constexpr bool ShowsDamageSoon(unsigned rules) {
    return (rules & static_cast<unsigned>(Rule::NotMaximal)) != 0;
}

// The rules a sound member's stream keeps (a mask of Rule values): decodes it whole and drops
// every rule it breaks. All rules for data that does not decode. `tested`, when given, gets
// the rules the stream was long enough to break: no match reaches farther back than the
// output before it, so a member of a few KiB keeps the far rules whatever its encoder.
unsigned RulesKeptBy(const std::uint8_t* packed, std::size_t size, unsigned* tested = nullptr);

// The rules an encoder keeps, learnt from the sound members it wrote. Members that keep every
// rule were written the way zlib writes, which keeps them all. An encoder seen breaking one
// is another, and then only the rules that one member at least was long enough to break, and
// none broke, are taken as kept: Microsoft Word's writer, for one, breaks the far rule for
// short matches in its content and styles parts and keeps it in the small parts before them,
// which cannot break it. All rules before any member is added.
class EncoderHabits {
public:
    void Add(const std::uint8_t* packed, std::size_t size);
    unsigned Rules() const { return kept_ == kAllRules ? kAllRules : kept_ & tested_; }

private:
    unsigned kept_ = kAllRules;
    unsigned tested_ = 0;
};

// Follows the symbols of one run. Unknown bytes (see Output) take part in no check.
class RuleChecker {
public:
    explicit RuleChecker(unsigned rules = kAllRules) : rules_(rules) {}

    // Forgets the symbols seen so far (a run that starts somewhere new).
    void Reset();

    // After a literal was written at pos. known is null when every byte is known. False on a
    // break (then Broken() and BreakOffset() tell which).
    bool Literal(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos);
    // After a match of length bytes at distance was written at pos.
    bool Match(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos, unsigned length,
               unsigned distance);
    // At a flush point (an empty stored block) before output offset pos.
    void Flush(std::size_t pos);

    Rule Broken() const { return broken_; }
    // Output offset of the byte that showed the break.
    std::size_t BreakOffset() const { return breakAt_; }

private:
    bool Settle(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos);
    void Note(const std::uint8_t* known, std::size_t pos, std::size_t length);
    unsigned Nearest(const std::uint8_t* out, std::size_t pos, std::size_t limit,
                     std::size_t* at) const;
    bool ZlibSees(const std::uint8_t* out, std::size_t occurrence, std::size_t pos) const;
    bool Fail(Rule rule, std::size_t at);
    bool Has(Rule rule) const { return (rules_ & static_cast<unsigned>(rule)) != 0; }

    static constexpr std::size_t kReach = 4096;
    static constexpr std::size_t kRunLimit = 64;

    unsigned rules_;
    Rule broken_ = Rule::None;
    std::size_t breakAt_ = 0;
    // The match before, checked once the byte after it is written.
    bool pending_ = false;
    std::size_t pendingStart_ = 0;
    unsigned pendingLength_ = 0;
    unsigned pendingDistance_ = 0;
    // The literals since the last match (the first kRunLimit of them).
    std::size_t run_[kRunLimit] = {};
    std::size_t runLength_ = 0;
    // Positions of three known bytes, hashed, for the nearest earlier occurrence: chains
    // through prev_ by position modulo kReach; entries hold position + 1.
    std::uint32_t head_[kReach] = {};
    std::uint32_t prev_[kReach] = {};
    std::size_t written_ = 0;     // bytes seen so far
    std::size_t inserted_ = 0;    // positions hashed so far
    std::size_t floor_ = 0;       // no occurrence before this counts (a flush point)
    std::size_t unknownEnd_ = 0;  // one past the last unknown byte seen
};

}  // namespace flate
