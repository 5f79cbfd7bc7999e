#include "deflate/encoder_rules.h"

namespace flate {
namespace {

// zlib: MAX_DIST is the window size less MIN_LOOKAHEAD (258 + 3 + 1).
constexpr unsigned kMaxDistance = 32768 - 262;
// zlib: TOO_FAR, the distance beyond which a match of length 3 is not worth it.
constexpr unsigned kTooFar = 4096;
constexpr unsigned kLiteralReach = 64;

bool AllKnown(const std::uint8_t* known, std::size_t from, std::size_t count) {
    if (known == nullptr) {
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (known[from + i] == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* RuleName(Rule rule) {
    switch (rule) {
        case Rule::None:
            return "none";
        case Rule::FarDistance:
            return "distance beyond the window";
        case Rule::FarShortMatch:
            return "far match of length 3";
        case Rule::NotMaximal:
            return "match not maximal";
        case Rule::RepeatedLiterals:
            return "literals that repeat recent bytes";
    }
    return "?";
}

void RuleChecker::Reset() {
    broken_ = Rule::None;
    breakAt_ = 0;
    pending_ = false;
    literalRun_ = 0;
}

bool RuleChecker::Fail(Rule rule, std::size_t at) {
    broken_ = rule;
    breakAt_ = at;
    return false;
}

bool RuleChecker::CheckPending(const std::uint8_t* out, const std::uint8_t* known,
                               std::size_t pos) {
    if (!pending_) {
        return true;
    }
    pending_ = false;
    if (pendingEnd_ != pos || (rules_ & static_cast<unsigned>(Rule::NotMaximal)) == 0) {
        return true;
    }
    const std::size_t source = pos - pendingDistance_;
    if (out[pos] == out[source] && AllKnown(known, pos, 1) && AllKnown(known, source, 1)) {
        return Fail(Rule::NotMaximal, pos);
    }
    return true;
}

bool RuleChecker::Literal(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos) {
    if (!CheckPending(out, known, pos)) {
        return false;
    }
    ++literalRun_;
    if (literalRun_ < 3 || (rules_ & static_cast<unsigned>(Rule::RepeatedLiterals)) == 0) {
        return true;
    }
    const std::size_t q = pos - 2;
    if (!AllKnown(known, q, 3)) {
        return true;
    }
    const std::uint8_t a = out[q], b = out[q + 1], c = out[q + 2];
    const std::size_t first = q >= kLiteralReach ? q - kLiteralReach : 0;
    for (std::size_t s = first; s < q; ++s) {
        if (out[s] == a && out[s + 1] == b && out[s + 2] == c && AllKnown(known, s, 3)) {
            return Fail(Rule::RepeatedLiterals, q);
        }
    }
    return true;
}

bool RuleChecker::Match(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos,
                        unsigned length, unsigned distance) {
    if (!CheckPending(out, known, pos)) {
        return false;
    }
    literalRun_ = 0;
    if ((rules_ & static_cast<unsigned>(Rule::FarDistance)) != 0 && distance > kMaxDistance) {
        return Fail(Rule::FarDistance, pos);
    }
    if ((rules_ & static_cast<unsigned>(Rule::FarShortMatch)) != 0 && length == 3 &&
        distance > kTooFar) {
        return Fail(Rule::FarShortMatch, pos);
    }
    if (length < 258) {
        pending_ = true;
        pendingEnd_ = pos + length;
        pendingDistance_ = distance;
    }
    return true;
}

}  // namespace flate
