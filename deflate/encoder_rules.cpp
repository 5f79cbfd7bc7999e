#include "deflate/encoder_rules.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "deflate/inflater.h"

namespace flate {
namespace {

// zlib: MAX_DIST is the window size less MIN_LOOKAHEAD (258 + 3 + 1).
constexpr unsigned kMaxDistance = 32768 - 262;
// zlib: TOO_FAR, the distance beyond which a match of length 3 is not worth it.
constexpr unsigned kTooFar = 4096;
constexpr unsigned kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;
// Chain steps looked at for one nearest occurrence.
constexpr int kChainSteps = 64;
// zlib's hash chain at level 6 visits 32 entries (a quarter of its 128 once it holds a good
// match); an occurrence behind that many positions of the same zlib hash may go unseen.
constexpr int kZlibChain = 32;

// zlib's own hash of three bytes (memory level 8: 15 bits, shift 5). Bytes that differ only in
// their high bits share it ("Con" and "con"), which crowds its chains.
std::uint32_t ZlibHash(const std::uint8_t* p) {
    return ((static_cast<std::uint32_t>(p[0]) << 10) ^ (static_cast<std::uint32_t>(p[1]) << 5) ^
            p[2]) &
           0x7FFFu;
}

std::uint32_t Hash3(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    return (v * 2654435761u) >> 20;  // 12 bits
}

}  // namespace

unsigned RulesKeptBy(const std::uint8_t* packed, std::size_t size, unsigned* tested) {
    unsigned kept = kAllRules;
    std::size_t length = 0;
    // Each pass either ends or drops the rule it met; a break is never met twice.
    for (int pass = 0; pass < 6; ++pass) {
        RuleChecker checker(kept);
        RunOptions options;
        options.rules = &checker;
        Output out;
        const RunResult r = Inflate(std::span(packed, size), Resume{}, out, options);
        length = std::max(length, out.bytes.size());
        if (r.stop != Stop::RuleBreak) {
            break;
        }
        kept &= ~static_cast<unsigned>(checker.Broken());
    }
    if (tested != nullptr) {
        *tested = kAllRules;
        if (length <= kTooFar) {
            *tested &= ~static_cast<unsigned>(Rule::FarShortMatch);
        }
        if (length <= kMaxDistance) {
            *tested &= ~static_cast<unsigned>(Rule::FarDistance);
        }
    }
    return kept;
}

void EncoderHabits::Add(const std::uint8_t* packed, std::size_t size) {
    unsigned tested = 0;
    kept_ &= RulesKeptBy(packed, size, &tested);
    tested_ |= tested;
}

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
        case Rule::LiteralRun:
            return "literal where a match was possible";
        case Rule::NearerLonger:
            return "nearer longer match passed over";
    }
    return "?";
}

void RuleChecker::Reset() {
    broken_ = Rule::None;
    breakAt_ = 0;
    pending_ = false;
    runLength_ = 0;
    std::memset(head_, 0, sizeof head_);
    std::memset(prev_, 0, sizeof prev_);
    written_ = 0;
    inserted_ = 0;
    floor_ = 0;
    unknownEnd_ = 0;
}

void RuleChecker::Flush(std::size_t pos) {
    pending_ = false;
    runLength_ = 0;
    floor_ = pos;
}

bool RuleChecker::ZlibSees(const std::uint8_t* out, std::size_t occurrence, std::size_t pos) const {
    // zlib marks the end of a chain with window position 0, so the first position of a
    // stream (or after a flush) is never matched, nor, once the window has slid, a position
    // a multiple of 32 KiB after it.
    if (occurrence % kWindow == 0 || (occurrence - floor_) % kWindow == 0) {
        return false;
    }
    // zlib reaches the occurrence only through fewer than kZlibChain positions of its hash.
    const std::uint32_t h = ZlibHash(out + pos);
    int crowd = 0;
    for (std::size_t x = occurrence + 1; x < pos; ++x) {
        if (ZlibHash(out + x) == h && ++crowd >= kZlibChain - 1) {
            return false;
        }
    }
    return true;
}

bool RuleChecker::Fail(Rule rule, std::size_t at) {
    broken_ = rule;
    breakAt_ = at;
    return false;
}

// Takes in the bytes [pos, pos + length): notes unknown ones and hashes every position
// whose three bytes are now written.
void RuleChecker::Note(const std::uint8_t* known, std::size_t pos, std::size_t length) {
    if (written_ == 0 && inserted_ == 0 && pos > 0) {
        // A run that starts on top of earlier output: what came before was not seen.
        written_ = inserted_ = floor_ = pos;
    }
    if (known != nullptr) {
        for (std::size_t i = pos + length; i-- > pos;) {
            if (known[i] == 0) {
                unknownEnd_ = std::max(unknownEnd_, i + 1);
                break;
            }
        }
    }
    written_ = pos + length;
}

unsigned RuleChecker::Nearest(const std::uint8_t* out, std::size_t pos, std::size_t limit,
                              std::size_t* at) const {
    // Only occurrences from which on every byte is known: an unknown byte between could hide
    // a nearer one.
    const std::size_t low =
        std::max({floor_, unknownEnd_, pos >= kReach ? pos - kReach : std::size_t{0}});
    std::uint32_t entry = head_[Hash3(out + pos)];
    for (int step = 0; step < kChainSteps && entry != 0; ++step) {
        const std::size_t c = entry - 1;
        if (c < low) {
            return 0;
        }
        if (c < pos && out[c] == out[pos] && out[c + 1] == out[pos + 1] &&
            out[c + 2] == out[pos + 2]) {
            unsigned n = 3;
            while (pos + n < limit && n < kMaxMatch && out[c + n] == out[pos + n]) {
                ++n;
            }
            *at = c;
            return n;
        }
        const std::uint32_t next = prev_[c % kReach];
        if (next == 0 || next - 1 >= c) {
            return 0;  // the ring has moved on
        }
        entry = next;
    }
    return 0;
}

// Before the symbol at pos (already written): hashes the positions before it and checks the
// match before it, whose following byte is now known.
bool RuleChecker::Settle(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos) {
    const bool nearRules = Has(Rule::NearerLonger) || Has(Rule::LiteralRun);
    if (nearRules) {
        for (; inserted_ < pos && inserted_ + 2 < written_; ++inserted_) {
            const std::size_t x = inserted_;
            if (known != nullptr && (!known[x] || !known[x + 1] || !known[x + 2])) {
                continue;
            }
            const std::uint32_t h = Hash3(out + x);
            prev_[x % kReach] = head_[h];
            head_[h] = static_cast<std::uint32_t>(x + 1);
        }
    }
    if (!pending_) {
        return true;
    }
    pending_ = false;
    if (pendingStart_ + pendingLength_ != pos) {
        return true;
    }
    const bool knownAfter = known == nullptr || (known[pos] && known[pos - pendingDistance_]);
    if (Has(Rule::NotMaximal) && knownAfter && out[pos] == out[pos - pendingDistance_]) {
        return Fail(Rule::NotMaximal, pos);
    }
    std::size_t occurrence = 0;
    if (Has(Rule::NearerLonger) &&
        Nearest(out, pendingStart_, pos + 1, &occurrence) > pendingLength_ &&
        ZlibSees(out, occurrence, pendingStart_)) {
        return Fail(Rule::NearerLonger, pendingStart_);
    }
    return true;
}

bool RuleChecker::Literal(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos) {
    Note(known, pos, 1);
    if (!Settle(out, known, pos)) {
        return false;
    }
    if (runLength_ < kRunLimit) {
        run_[runLength_] = pos;
    }
    ++runLength_;
    return true;
}

bool RuleChecker::Match(const std::uint8_t* out, const std::uint8_t* known, std::size_t pos,
                        unsigned length, unsigned distance) {
    Note(known, pos, length);
    if (!Settle(out, known, pos)) {
        return false;
    }
    if (Has(Rule::LiteralRun)) {
        // A literal where zlib found a match of this length or more would have been that
        // match: lazy evaluation passes a match over only for a longer one, and the lengths
        // along a run of passed-over matches grow until the match that ends the run. Only
        // occurrences of four bytes count: some builds of zlib hash four bytes and miss
        // matches of three.
        const std::size_t n = std::min(runLength_, kRunLimit);
        const unsigned needed = std::max(length, 4u);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t q = run_[i];
            std::size_t occurrence = 0;
            if (Nearest(out, q, q + needed, &occurrence) >= needed &&
                ZlibSees(out, occurrence, q)) {
                return Fail(Rule::LiteralRun, q);
            }
        }
    }
    runLength_ = 0;
    if (Has(Rule::FarDistance) && distance > kMaxDistance) {
        return Fail(Rule::FarDistance, pos);
    }
    if (Has(Rule::FarShortMatch) && length == 3 && distance > kTooFar) {
        return Fail(Rule::FarShortMatch, pos);
    }
    if (length < kMaxMatch) {
        pending_ = true;
        pendingStart_ = pos;
        pendingLength_ = length;
        pendingDistance_ = distance;
    }
    return true;
}

}  // namespace flate
