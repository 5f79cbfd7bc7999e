// Output that zlib's deflate (levels 4 to 9, 32 KiB window) never produces.
//
// A damaged stream rarely fails to decode: a Huffman decoder falls back into step within a few
// symbols and goes on producing copies of earlier text. What gives the damage away is that the
// decoded symbols break habits every zlib stream keeps:
//   - no match reaches farther back than 32,506 bytes (the window less its lookahead);
//   - no match of length 3 reaches farther back than 4,096 bytes (zlib drops those);
//   - every match is as long as it can be: the byte after it differs from the byte after its
//     source, unless it is 258 bytes long (zlib extends each candidate as far as it goes);
//   - no three literals in a row spell three bytes that occur in the 64 bytes before them
//     (zlib would have found that match).
// LibreOffice, OpenOffice.org, Java and Python all write through zlib at its default level, so
// an intact member keeps these rules; the tests check them against zlib's real output. Other
// encoders may break them, which only makes the damage look earlier than it is: never later.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flate {

enum class Rule : std::uint8_t {
    None = 0,
    FarDistance = 1,       // distance above 32,506
    FarShortMatch = 2,     // length 3, distance above 4,096
    NotMaximal = 4,        // the match could have been longer
    RepeatedLiterals = 8,  // three literals that occur in the 64 bytes before them
};

inline constexpr unsigned kAllRules = 15;

const char* RuleName(Rule rule);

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

    Rule Broken() const { return broken_; }
    // Output offset of the byte that showed the break.
    std::size_t BreakOffset() const { return breakAt_; }

private:
    bool CheckPending(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos);
    bool Fail(Rule rule, std::size_t at);

    unsigned rules_;
    Rule broken_ = Rule::None;
    std::size_t breakAt_ = 0;
    // The match before: its end and distance, for the maximality check once the next byte is
    // written.
    bool pending_ = false;
    std::size_t pendingEnd_ = 0;
    unsigned pendingDistance_ = 0;
    unsigned literalRun_ = 0;
};

}  // namespace flate
