#include "deflate/resync.h"

#include <algorithm>
#include <array>

#include "deflate/deflate_tables.h"

namespace flate {
namespace {

using format::kDistExtra;
using format::kLengthExtra;
using format::PeekBits;

constexpr unsigned kPaths = 48;  // no symbol is longer: 15 + 5 + 15 + 13 bits
constexpr std::uint64_t kWindow = 32768;
constexpr std::uint64_t kSyncStep = 32;
constexpr unsigned kConfirm = 8;
// Bits before the first sign of damage that give no likely bytes: the sign comes up to a few
// hundred bits after the damage's first bit (443 at most in the XML of the real documents
// with 16 bytes overwritten), and what was decoded in between is garbage, often plausible.
constexpr std::uint64_t kLikelyBeforeSignBits = 512;
constexpr unsigned kMergeSteps = kPaths * 96;
// A decode from a candidate point that ends the stream is in step only if the stream's end
// lies where the data ends (the last byte, give or take what trails it).
constexpr std::uint64_t kEndSlackBits = 64;
// Evidence looked at per gap length candidate.
constexpr std::size_t kMaxJunctions = 1024;
constexpr std::size_t kMaxConstraints = 1024;
constexpr unsigned kGramBits = 22;
// Steps back from the first trust point when the text before the damage does not fit.
constexpr std::uint64_t kStepBits = 2048;
constexpr unsigned kSettleRounds = 24;
// How far past a first sync point later ones are tried when its fragment does not fit.
constexpr std::uint64_t kAdvanceBits = 256;
constexpr std::uint64_t kAdvanceReach = 16384;
// How far before the trusted end a byte of the first sign may have been first written for
// its place to count as damage.
constexpr std::uint64_t kSignReach = UINT64_MAX / 2;
// An XML fault this soon after a fragment's start shows the start inside the damage; later
// ones show more damage.
constexpr std::uint64_t kXmlHeadBits = 8192;
// A fragment's start is checked by the rules through its copies of known bytes from before
// the gap. When fewer than one in kHeadShare of its first kHeadBytes are such copies once it
// is placed, the start is vouched for by the blind decode alone (see HeadChecked).
constexpr std::size_t kHeadBytes = 1024;
constexpr std::size_t kHeadShare = 16;

enum class Skip { Symbol, EndOfBlock, Bad };

// Steps over the symbol at `at` without producing output.
Skip SkipSymbol(std::span<const std::uint8_t> input, const Tables& t, std::uint64_t& at) {
    const std::uint64_t total = static_cast<std::uint64_t>(input.size()) * 8;
    const std::uint16_t e = t.litlen.entries[PeekBits(input, at, t.litlen.bits)];
    const unsigned len = e & 15u, sym = e >> 4;
    if (len == 0 || sym > 285) {
        return Skip::Bad;
    }
    std::uint64_t p = at + len;
    if (sym > 256) {
        p += kLengthExtra[sym - 257];
        const std::uint16_t d = t.dist.entries[PeekBits(input, p, t.dist.bits)];
        const unsigned dlen = d & 15u, dsym = d >> 4;
        if (dlen == 0 || dsym >= 30) {
            return Skip::Bad;
        }
        p += dlen + kDistExtra[dsym];
    }
    if (p > total) {
        return Skip::Bad;
    }
    at = p;
    return sym == 256 ? Skip::EndOfBlock : Skip::Symbol;
}

struct Merge {
    std::uint64_t bit;
    bool blockEnd;
};

bool EndsWithData(std::span<const std::uint8_t> input, std::uint64_t bit) {
    const std::uint64_t total = static_cast<std::uint64_t>(input.size()) * 8;
    return bit <= total && total - bit < kEndSlackBits;
}

// Decodes from each of the kPaths bits from `from` on, always moving the path farthest
// behind, until all paths that survive stand at the same point. In the last block, a path
// that reads an end-of-block code before the data's end is out of step and does not survive:
// the true path ends only there.
std::optional<Merge> MergePoint(std::span<const std::uint8_t> input, const Tables& t,
                                std::uint64_t from, bool finalBlock) {
    struct Path {
        std::uint64_t at;
        bool ended;
    };
    const std::uint64_t total = static_cast<std::uint64_t>(input.size()) * 8;
    std::array<Path, kPaths> paths{};
    std::size_t n = 0;
    for (unsigned i = 0; i < kPaths && from + i < total; ++i) {
        paths[n++] = {from + i, false};
    }
    for (unsigned step = 0; n > 0; ++step) {
        bool together = true;
        for (std::size_t k = 1; k < n && together; ++k) {
            together = paths[k].at == paths[0].at && paths[k].ended == paths[0].ended;
        }
        if (together) {
            return Merge{paths[0].at, paths[0].ended};
        }
        if (step >= kMergeSteps) {
            return std::nullopt;
        }
        std::size_t m = n;
        for (std::size_t k = 0; k < n; ++k) {
            if (!paths[k].ended && (m == n || paths[k].at < paths[m].at)) {
                m = k;
            }
        }
        if (m == n) {
            return std::nullopt;  // every path ended, at different block ends
        }
        std::uint64_t at = paths[m].at;
        const Skip s = SkipSymbol(input, t, at);
        if (s == Skip::Bad || (s == Skip::EndOfBlock && finalBlock && !EndsWithData(input, at))) {
            paths[m] = paths[--n];
            continue;
        }
        paths[m] = {at, s == Skip::EndOfBlock};
        for (std::size_t k = 0; k < n; ++k) {
            if (k != m && paths[k].at == at && paths[k].ended == paths[m].ended) {
                paths[m] = paths[--n];
                break;
            }
        }
    }
    return std::nullopt;
}

// Whether a decode over an unknown window of kWindow bytes, whose copies are `symbols`, copies
// from before the member's first byte: it decoded `decoded` bytes after the window, and when
// the member is `size` bytes long its start lies at most size - decoded bytes into it.
bool ReachesBeforeMember(const std::vector<Symbol>& symbols, std::uint64_t decoded,
                         std::optional<std::uint64_t> size) {
    if (!size) {
        return false;
    }
    if (decoded > *size) {
        return true;
    }
    const std::uint64_t most = *size - decoded;
    for (const Symbol& s : symbols) {
        if (s.length < 3 || s.out < kWindow) {
            continue;
        }
        const std::uint64_t y = s.out - kWindow;
        if (s.distance > y && s.distance - y > most) {
            return true;
        }
    }
    return false;
}

// Index of the recorded symbol that wrote output byte `offset` (symbols.size() when none).
std::size_t SymbolAt(const std::vector<Symbol>& symbols, std::size_t offset) {
    auto it = std::upper_bound(symbols.begin(), symbols.end(), offset,
                               [](std::size_t v, const Symbol& x) { return v < x.out; });
    if (it == symbols.begin()) {
        return symbols.size();
    }
    --it;
    const std::size_t length = std::max<std::size_t>(it->length, 1);
    return offset < std::size_t{it->out} + length ? static_cast<std::size_t>(it - symbols.begin())
                                                  : symbols.size();
}

// A long clean decode from the point over an unknown window, or a clean end where the data
// ends.
bool Validate(std::span<const std::uint8_t> input, const Resume& at, const ResyncOptions& options) {
    Output window = Output::UnknownWindow(kWindow);
    RuleChecker checker(options.rules);
    std::vector<Symbol> symbols;
    RunOptions run;
    run.rules = &checker;
    run.symbols = options.memberSize ? &symbols : nullptr;
    run.maxSymbols = options.validateSymbols;
    run.maxOutput = kWindow + options.maxOutput;
    const RunResult r = Inflate(input, at, window, run);
    if (r.stop != Stop::SymbolLimit && !(r.stop == Stop::End && EndsWithData(input, r.bit))) {
        return false;
    }
    if (options.xml && FirstXmlFault(window, kWindow) != SIZE_MAX) {
        return false;
    }
    return !ReachesBeforeMember(symbols, window.bytes.size() - kWindow, options.memberSize);
}

std::uint32_t Gram(const std::uint8_t* b) {
    const std::uint32_t v =
        b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return (v * 2654435761u) >> (32 - kGramBits);
}

// The gap length that best places the fragment's copies from before its start into the
// history, when one clearly does. `fragment` holds the unknown window and then the fragment;
// `symbols` are its symbols.
std::optional<std::uint64_t> ScoreGap(const Output& history, const Output& fragment,
                                      const std::vector<Symbol>& symbols, std::uint64_t lo,
                                      std::uint64_t hi, Budget& budget) {
    const std::size_t h = history.bytes.size();
    const std::size_t n = fragment.bytes.size();
    if (h < 4 || n <= kWindow + 4 || lo > hi) {
        return std::nullopt;
    }
    // Where each unknown byte of the fragment was copied from: a window position.
    std::vector<std::int32_t> origin(n, -1);
    for (std::size_t w = 0; w < kWindow; ++w) {
        origin[w] = static_cast<std::int32_t>(w);
    }
    for (const Symbol& s : symbols) {
        if (s.length < 3) {
            continue;
        }
        for (std::uint32_t k = 0; k < s.length; ++k) {
            const std::size_t a = std::size_t{s.out} + k;
            if (a < n && !fragment.IsKnown(a)) {
                origin[a] = origin[a - s.distance];
            }
        }
    }
    const std::uint8_t* hb = history.bytes.data();
    // The byte at fragment position a for gap length g: -1 when it stays unknown.
    auto value = [&](std::size_t a, std::uint64_t g) -> int {
        if (fragment.IsKnown(a)) {
            return fragment.bytes[a];
        }
        const std::int64_t o = origin[a];
        if (o < 0) {
            return -1;
        }
        const std::int64_t pos =
            static_cast<std::int64_t>(h + g) - static_cast<std::int64_t>(kWindow) + o;
        if (pos < 0 || pos >= static_cast<std::int64_t>(h) ||
            !history.IsKnown(static_cast<std::size_t>(pos))) {
            return -1;
        }
        return hb[pos];
    };

    // Seams between known bytes and bytes copied from before the fragment.
    std::vector<std::size_t> seams;
    const std::size_t reach = std::min(n - 1, 2 * kWindow);
    for (std::size_t a = kWindow + 2; a < reach && seams.size() < kMaxJunctions; ++a) {
        if (fragment.IsKnown(a) != fragment.IsKnown(a - 1)) {
            seams.push_back(a);
        }
    }
    // Matches zlib made as long as they go: the bytes after a match and after its source
    // differ, a rule a wrong placement often breaks.
    std::vector<std::pair<std::size_t, std::size_t>> differ;
    for (const Symbol& s : symbols) {
        if (differ.size() >= kMaxConstraints || s.out >= reach) {
            break;
        }
        if (s.length < 3 || s.length >= 258) {
            continue;
        }
        const std::size_t e = std::size_t{s.out} + s.length;
        if (e < n && (!fragment.IsKnown(e) || !fragment.IsKnown(e - s.distance))) {
            differ.emplace_back(e, e - s.distance);
        }
    }
    if (seams.size() < 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> seen((std::size_t{1} << kGramBits) / 64);
    for (std::size_t i = 0; i + 4 <= h; ++i) {
        if (history.IsKnown(i) && history.IsKnown(i + 3)) {
            const std::uint32_t g = Gram(hb + i);
            seen[g / 64] |= std::uint64_t{1} << (g % 64);
        }
    }

    struct Score {
        std::uint64_t gap = 0;
        std::size_t hits = 0;
        std::size_t looked = 0;
    };
    Score best, second;
    for (std::uint64_t g = lo; g <= hi; ++g) {
        if ((g & 1023) == 0 && budget.Spent()) {
            return std::nullopt;
        }
        bool broken = false;
        for (const auto& [a, b] : differ) {
            const int va = value(a, g), vb = value(b, g);
            if (va >= 0 && va == vb) {
                broken = true;
                break;
            }
        }
        if (broken) {
            continue;
        }
        Score s;
        s.gap = g;
        for (const std::size_t a : seams) {
            std::uint8_t gram[4];
            bool whole = true;
            for (int k = 0; k < 4 && whole; ++k) {
                const int v = value(a - 2 + static_cast<std::size_t>(k), g);
                whole = v >= 0;
                gram[k] = static_cast<std::uint8_t>(v);
            }
            if (!whole) {
                continue;
            }
            ++s.looked;
            const std::uint32_t x = Gram(gram);
            if ((seen[x / 64] >> (x % 64)) & 1u) {
                ++s.hits;
            }
        }
        if (s.hits > best.hits) {
            second = best;
            best = s;
        } else if (s.hits > second.hits) {
            second = s;
        }
    }
    // A clear winner only: enough seams that read like the text before, most of those it
    // looked at, and far more than any other length.
    if (best.hits >= 8 && best.hits * 3 >= best.looked * 2 && best.hits >= 2 * second.hits + 4) {
        return best.gap;
    }
    return std::nullopt;
}

// Whether a placed fragment's start was checked against the text before its gap: at least
// one in kHeadShare of its first kHeadBytes is known through the placement, copied from known
// bytes there (`blind` is the fragment decoded over an unknown window, which comes first in it).
// Literals prove nothing: garbage decodes into them as readily, and the rules judge a
// literal only by the known bytes within 4 KiB before it.
bool HeadChecked(const Output& blind, const Fragment& f) {
    const std::size_t n = std::min<std::size_t>(kHeadBytes, blind.bytes.size() - kWindow);
    if (n == 0) {
        return true;
    }
    std::size_t placed = 0;
    for (std::size_t i = 0; i < n && i < f.out.bytes.size(); ++i) {
        if (f.out.IsKnown(i) && !blind.IsKnown(kWindow + i)) {
            ++placed;
        }
    }
    return placed * kHeadShare >= n;
}

// The decoding state of the block holding `bit`, when its tables are known.
struct BlockState {
    std::shared_ptr<const Tables> tables;
    bool final = false;
};

BlockState StateAt(const std::vector<Block>& blocks, std::uint64_t bit) {
    BlockState st;
    const std::size_t b = BlockAt(blocks, bit);
    if (b < blocks.size() && blocks[b].tables != nullptr && bit >= blocks[b].dataBit) {
        st.tables = blocks[b].tables;
        st.final = blocks[b].final;
    }
    return st;
}

// Output offset at which the trace's decode stands at a resume point, when the trace passes
// through it; UINT64_MAX otherwise.
std::uint64_t OutputAt(const Trace& trace, const Resume& at) {
    if (at.at == Resume::At::BlockHeader) {
        for (const Block& b : trace.blocks) {
            if (b.headerBit == at.bit) {
                return b.outStart;
            }
        }
        return UINT64_MAX;
    }
    const auto& s = trace.symbols;
    auto it = std::lower_bound(s.begin(), s.end(), at.bit,
                               [](const Symbol& x, std::uint64_t b) { return x.bit < b; });
    return it != s.end() && it->bit == at.bit ? it->out : UINT64_MAX;
}

// The places the bytes of the symbol at `bit` and of the one before it went through, following
// their copies back to where they were first written.
std::vector<std::uint64_t> SignOrigins(const Trace& trace, std::uint64_t bit) {
    std::vector<std::uint64_t> found;
    const auto& s = trace.symbols;
    auto it = std::lower_bound(s.begin(), s.end(), bit,
                               [](const Symbol& x, std::uint64_t b) { return x.bit < b; });
    if (it == s.end()) {
        return found;
    }
    const std::size_t i = static_cast<std::size_t>(it - s.begin());
    const std::size_t from = i > 0 ? s[i - 1].out : s[i].out;
    const std::size_t to = std::min<std::size_t>(
        std::size_t{s[i].out} + std::max<std::uint16_t>(s[i].length, 1), trace.out.bytes.size());
    for (std::size_t x = from; x < to; ++x) {
        // Follow the copies back: the symbol that wrote the byte, then its source, and so
        // on. A damaged symbol anywhere on the way made the byte wrong, so every place on
        // the way counts.
        std::size_t at = x;
        found.push_back(at);
        for (std::size_t k = SymbolWriting(trace, at); k < s.size() && s[k].length >= 3;
             k = SymbolWriting(trace, at)) {
            at -= s[k].distance;
            found.push_back(at);
        }
    }
    return found;
}

// Where the trace's bytes that disagree with a fragment placed at `at` were first written,
// following their copies back: the earliest such place, or UINT64_MAX when they all agree.
// The fragment's known bytes are right; a trace byte that differs was copied from damage.
std::uint64_t FirstWrongOrigin(const Trace& trace, const Output& fragment, std::uint64_t at) {
    const std::size_t n = trace.out.bytes.size();
    std::vector<std::uint32_t> origin(n);
    for (std::size_t x = 0; x < n; ++x) {
        origin[x] = static_cast<std::uint32_t>(x);
    }
    for (const Symbol& sym : trace.symbols) {
        for (std::uint32_t b = 0; sym.length >= 3 && b < sym.length; ++b) {
            const std::size_t x = std::size_t{sym.out} + b;
            origin[x] = origin[x - sym.distance];
        }
    }
    std::uint64_t first = UINT64_MAX;
    for (std::size_t i = 0; i < fragment.bytes.size() && at + i < n; ++i) {
        if (fragment.IsKnown(i) && fragment.bytes[i] != trace.out.bytes[at + i]) {
            first = std::min<std::uint64_t>(first, origin[at + i]);
        }
    }
    return first;
}

// The places an output byte went through, following its copies back through the symbols
// that wrote them, while they lie at or after `from` (a recording's symbols, in order).
void FollowCopies(const std::vector<Symbol>& symbols, std::size_t x, std::size_t from,
                  std::vector<std::size_t>& path) {
    path.push_back(x);
    while (x >= from) {
        auto it = std::upper_bound(symbols.begin(), symbols.end(), x,
                                   [](std::size_t v, const Symbol& s) { return v < s.out; });
        if (it == symbols.begin()) {
            return;
        }
        --it;
        if (it->length < 3 || x >= std::size_t{it->out} + it->length) {
            return;  // written by a literal, or by nothing recorded
        }
        x -= it->distance;
        path.push_back(x);
    }
}

// The window a fragment is decoded over when placed after `before` and a gap of `gapLength`
// unknown bytes: as much of both as the window holds.
std::uint64_t PlacedWindowBytes(const Output& before, std::uint64_t gapLength) {
    return std::min<std::uint64_t>(before.bytes.size() + gapLength, kWindow);
}

Output PlacedWindow(const Output& before, std::uint64_t gapLength) {
    const std::uint64_t keep = PlacedWindowBytes(before, gapLength);
    const std::uint64_t fromBefore = keep > gapLength ? keep - gapLength : 0;
    Output placed;
    placed.bytes.assign(before.bytes.end() - static_cast<std::ptrdiff_t>(fromBefore),
                        before.bytes.end());
    placed.known.assign(before.known.end() - static_cast<std::ptrdiff_t>(fromBefore),
                        before.known.end());
    placed.bytes.resize(keep, 0);
    placed.known.resize(keep, 0);
    return placed;
}

// Decodes a fragment again over the output before it and the gap's unknown bytes. Any sign
// of damage on the way shows the placement wrong: the gap's length, or bytes before the gap
// that are not what they seem.
struct Placement {
    std::span<const std::uint8_t> input;
    Resume start;
    std::uint64_t endBit;
    std::uint64_t length;
    Stop endStop;  // how the fragment's decode ended (StopBit: cut before a sign)
    const ResyncOptions& options;

    // On success fills the fragment's bytes and gap. Otherwise, when a rule broke, lists in
    // `suspects` the offsets of `before` (followed back through its own copies when `trace`
    // is given) that the broken rule involved.
    bool Place(const Output& before, std::uint64_t gapLength, Fragment& f,
               const Trace* trace = nullptr, std::vector<std::size_t>* suspects = nullptr) const {
        const std::uint64_t keep = PlacedWindowBytes(before, gapLength);
        const std::uint64_t fromBefore = keep > gapLength ? keep - gapLength : 0;
        Output placed = PlacedWindow(before, gapLength);
        RuleChecker again(options.rules);
        std::vector<Symbol> symbols;
        RunOptions rerun;
        rerun.rules = &again;
        rerun.symbols = suspects != nullptr ? &symbols : nullptr;
        rerun.stopAtBit = endBit;
        rerun.maxOutput = keep + options.maxOutput;
        const RunResult r = Inflate(input, start, placed, rerun);
        const bool same =
            (r.stop == Stop::StopBit || r.stop == endStop) && placed.bytes.size() - keep == length;
        if (same) {
            f.out.bytes.assign(placed.bytes.begin() + static_cast<std::ptrdiff_t>(keep),
                               placed.bytes.end());
            f.out.known.assign(placed.known.begin() + static_cast<std::ptrdiff_t>(keep),
                               placed.known.end());
            f.gapLength = gapLength;
            return true;
        }
        if (suspects != nullptr && r.stop == Stop::RuleBreak) {
            // The bytes of the symbol that broke the rule and of the one before it.
            auto it = std::lower_bound(symbols.begin(), symbols.end(), r.bit,
                                       [](const Symbol& x, std::uint64_t b) { return x.bit < b; });
            const std::size_t i = static_cast<std::size_t>(it - symbols.begin());
            if (i < symbols.size()) {
                const std::size_t from = i > 0 ? symbols[i - 1].out : symbols[i].out;
                const std::size_t to = std::min<std::size_t>(
                    std::size_t{symbols[i].out} + std::max<std::uint16_t>(symbols[i].length, 1),
                    placed.bytes.size());
                std::vector<std::size_t> path;
                for (std::size_t x = from; x < to; ++x) {
                    path.clear();
                    FollowCopies(symbols, x, keep, path);
                    const std::size_t w = path.back();
                    if (w >= keep || w >= fromBefore) {
                        continue;  // written in the fragment, or copied from the gap
                    }
                    const std::size_t p = before.bytes.size() - fromBefore + w;
                    if (trace != nullptr) {
                        FollowCopies(trace->symbols, p, 0, *suspects);
                    } else {
                        suspects->push_back(p);
                    }
                }
            }
        }
        return false;
    }
};

// For each unknown byte of a fragment placed after `before` and its gap, the gap's byte it
// copies (see Fragment::origin). The fragment is decoded again over the same window, its
// copies recorded, and each copied byte takes the origin of its source in output order.
void GapOrigins(const Placement& placement, const Output& before, Fragment& f) {
    if (!f.gapLength || !f.out.TracksUnknown() || f.out.bytes.size() > kOriginsMostBytes ||
        *f.gapLength > kWindow) {
        return;
    }
    const std::uint64_t gapLength = *f.gapLength;
    const std::uint64_t keep = PlacedWindowBytes(before, gapLength);
    const std::uint64_t fromBefore = keep - gapLength;
    Output placed = PlacedWindow(before, gapLength);
    std::vector<Symbol> symbols;
    RunOptions rerun;
    rerun.symbols = &symbols;
    rerun.stopAtBit = placement.endBit;
    rerun.maxOutput = keep + f.out.bytes.size();
    Inflate(placement.input, placement.start, placed, rerun);
    if (placed.bytes.size() != keep + f.out.bytes.size() ||
        !std::equal(f.out.known.begin(), f.out.known.end(),
                    placed.known.begin() + static_cast<std::ptrdiff_t>(keep))) {
        return;
    }
    std::vector<std::uint32_t> origin(placed.bytes.size());
    for (std::size_t i = 0; i < origin.size(); ++i) {
        origin[i] = static_cast<std::uint32_t>(i);
    }
    for (const Symbol& s : symbols) {
        if (s.length >= 3 && s.distance <= s.out) {
            for (std::size_t k = s.out; k < std::size_t{s.out} + s.length && k < origin.size();
                 ++k) {
                origin[k] = origin[k - s.distance];
            }
        }
    }
    f.origin.assign(f.out.bytes.size(), kNoOrigin);
    for (std::size_t i = 0; i < f.out.bytes.size(); ++i) {
        const std::uint32_t o = origin[keep + i];
        if (!f.out.IsKnown(i) && o >= fromBefore && o < keep) {
            f.origin[i] = static_cast<std::uint32_t>(o - fromBefore);
        }
    }
}

// Settles the first gap from the recorded size, and how much of the output before the damage
// can be trusted. Damage can show itself late: the damaged stretch may decode into plausible
// bytes for a while. So the output trusted before it is checked against the fragment: when
// the fragment, placed by the size, breaks a rule with bytes it copies from before the gap,
// the places those bytes went through (one of them is damaged) and everything after them are
// trusted no more, and the fragment is placed again. The same when the damaged stretch
// decoded to exactly the length it stood for and the old decode disagrees with the fragment,
// or its first sign leads back into the trusted output.
TrustPoint SettleFirstGap(const Trace& trace, std::uint64_t signBit, TrustPoint trust,
                          std::uint64_t size, const Placement& placement, Fragment& f) {
    Output before;
    std::vector<std::size_t> suspects;
    for (unsigned round = 0; round < kSettleRounds; ++round) {
        // A gap longer than its bits could make shows the recorded size false.
        if (size < trust.out + placement.length ||
            size - trust.out - placement.length > MostBytesOf(placement.start.bit - trust.bit)) {
            return trust;  // cannot be placed
        }
        before.bytes.assign(trace.out.bytes.begin(),
                            trace.out.bytes.begin() + static_cast<std::ptrdiff_t>(trust.out));
        before.known.assign(before.bytes.size(), 1);
        suspects.clear();
        const std::uint64_t gapLength = size - trust.out - placement.length;
        std::uint64_t cut = trust.out;
        if (placement.Place(before, gapLength, f, &trace, &suspects)) {
            const std::uint64_t at = OutputAt(trace, placement.start);
            if (at != trust.out + gapLength) {
                return trust;
            }
            // In step and in place: compare, and follow the first sign back.
            cut = std::min(cut, FirstWrongOrigin(trace, f.out, at));
            const std::uint64_t low = trust.out > kSignReach ? trust.out - kSignReach : 0;
            for (const std::uint64_t o : SignOrigins(trace, signBit)) {
                if (o >= low) {
                    cut = std::min(cut, o);
                }
            }
            if (cut >= trust.out) {
                return trust;
            }
            f.gapLength.reset();
        } else {
            for (const std::size_t p : suspects) {
                cut = std::min<std::uint64_t>(cut, p);
            }
        }
        // Trust up to a margin before the cut; always less than before.
        const std::size_t k = SymbolWriting(trace, cut);
        const std::uint64_t bit = k < trace.symbols.size() ? trace.symbols[k].bit : trust.bit;
        TrustPoint earlier =
            TrustBefore(trace, std::min(bit, trust.bit), placement.options.trustMarginBits);
        if (earlier.out >= trust.out) {
            earlier = TrustBefore(trace, trust.bit, kStepBits);
        }
        if (earlier.out >= trust.out) {
            return trust;
        }
        trust = earlier;
    }
    f.gapLength.reset();
    return trust;
}

// How much of a fragment not to trust before a later sign of damage. Damage can decode in
// step with the true stream at shifted places for thousands of bits before it shows, and
// the signs after it tell how long: the fragment is decoded on past the sign, rules noted
// and not stopped at, and the margin follows the spacing of the signs that come.
std::uint64_t FragmentMargin(std::span<const std::uint8_t> input, const Resume& start,
                             std::uint64_t signBit, const ResyncOptions& options) {
    Trace t;
    t.out = Output::UnknownWindow(kWindow);
    RunOptions run;
    run.symbols = &t.symbols;
    run.recordFromBit = signBit;  // the signs that count follow it
    run.blocks = &t.blocks;
    run.maxOutput = kWindow + options.maxOutput;
    // Fewer breaks than MarginFor counts within the widest margin make it the widest: no
    // need to look farther.
    run.stopAtBit = signBit + kMostMarginBits;
    t.run = Inflate(input, start, t.out, run);
    const auto at = std::lower_bound(t.symbols.begin(), t.symbols.end(), signBit,
                                     [](const Symbol& x, std::uint64_t b) { return x.bit < b; });
    if (at == t.symbols.end()) {
        return options.trustMarginBits;
    }
    DamageSign sign;
    sign.kind = SignKind::RuleBreak;
    sign.bit = signBit;
    sign.out = at->out;
    return MarginFor(t, sign, options.rules, options.trustMarginBits, options.xml);
}

// Likely values of the fragment's unknown bytes, for a gap of settled length after trusted
// output (`history`). Its bytes come from bits near the damage that are not vouched for: the
// trace's output up to a little before the first sign (damage shows itself late), and the
// output of the bits dropped after the sync point (dropped in case the point lay in the
// damage's tail). The rest of the gap stays unknown. Decoding the fragment again over that
// gap gives each byte it copied from there a likely value; its known bytes are untouched.
void LikelyBytes(std::span<const std::uint8_t> input, const Trace& trace, std::uint64_t signBit,
                 std::uint64_t trustedOut, const Output& history, const Resume& found,
                 const Resume& start, Fragment& f) {
    const std::uint64_t gap = *f.gapLength;
    // A gap longer than the window leaves nothing before it in reach of the fragment's copies,
    // and is never held whole (see Resynchronise).
    if (f.out.bytes.size() > kLikelyMostBytes || gap > kWindow) {
        return;
    }
    Output dropped = Output::UnknownWindow(kWindow);
    RunOptions skip;
    skip.stopAtBit = start.bit;
    skip.maxOutput = kWindow + gap + 1;
    if (Inflate(input, found, dropped, skip).stop != Stop::StopBit) {
        return;
    }
    const std::uint64_t after = dropped.bytes.size() - kWindow;
    const std::uint64_t head = history.bytes.size();
    if (after > gap || head > trace.out.bytes.size()) {
        return;
    }
    const std::uint64_t lateBit =
        signBit > kLikelyBeforeSignBits ? signBit - kLikelyBeforeSignBits : 0;
    const auto late = std::lower_bound(trace.symbols.begin(), trace.symbols.end(), lateBit,
                                       [](const Symbol& x, std::uint64_t b) { return x.bit < b; });
    const std::uint64_t lateOut = std::min<std::uint64_t>(
        late == trace.symbols.end() ? trace.out.bytes.size() : late->out, trace.out.bytes.size());
    // Where the gap's settling drew the trust back, the output before the damage proved
    // wrong somewhere: none of it is likely.
    const std::uint64_t before =
        head < trustedOut ? 0 : std::min(lateOut > head ? lateOut - head : 0, gap - after);
    Output w;
    const std::uint64_t keep = std::min<std::uint64_t>(head, kWindow);
    w.bytes.assign(history.bytes.end() - static_cast<std::ptrdiff_t>(keep), history.bytes.end());
    w.bytes.insert(w.bytes.end(), trace.out.bytes.begin() + static_cast<std::ptrdiff_t>(head),
                   trace.out.bytes.begin() + static_cast<std::ptrdiff_t>(head + before));
    w.known.assign(w.bytes.size(), 1);
    w.bytes.resize(w.bytes.size() + (gap - after - before), 0);
    w.known.resize(w.bytes.size(), 0);
    const std::size_t base = w.bytes.size() + after;
    RunOptions run;
    run.maxOutput = base + f.out.bytes.size();
    Inflate(input, found, w, run);
    if (w.bytes.size() != base + f.out.bytes.size()) {
        return;
    }
    bool any = false;
    for (std::size_t i = 0; i < f.out.bytes.size(); ++i) {
        if (!f.out.IsKnown(i) && w.IsKnown(base + i) && w.bytes[base + i] != 0) {
            if (!any) {
                f.likely.assign(f.out.bytes.size(), 0);
                any = true;
            }
            f.likely[i] = w.bytes[base + i];
        }
    }
}

}  // namespace

std::optional<SyncPoint> FindSyncWithTables(std::span<const std::uint8_t> input,
                                            std::shared_ptr<const Tables> tables, bool finalBlock,
                                            std::uint64_t from, const ResyncOptions& options,
                                            Budget& budget) {
    if (tables == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(input.size()) * 8;
    const std::uint64_t limit = std::min(total, from + options.tablesReachBits);
    // Decodes started inside damage survive a clean decode now and then: garbage breaks a
    // rule only every few dozen symbols, and many starts are tried. Starts past the damage
    // all pass. So a point counts only when kConfirm starts in a row pass, and it is the last
    // of them.
    unsigned inRow = 0;
    for (std::uint64_t b0 = from; b0 < limit; b0 += kSyncStep) {
        if (budget.Spent()) {
            return std::nullopt;
        }
        const auto m = MergePoint(input, *tables, b0, finalBlock);
        if (!m) {
            inRow = 0;
            continue;
        }
        SyncPoint p;
        p.at.bit = m->bit;
        if (m->blockEnd) {
            if (finalBlock) {
                if (EndsWithData(input, m->bit)) {
                    return p;  // in step to the very end; nothing follows
                }
                inRow = 0;
                continue;
            }
            p.at.at = Resume::At::BlockHeader;
        } else {
            p.at.at = Resume::At::Codes;
            p.at.tables = tables;
            p.at.finalBlock = finalBlock;
        }
        if (!Validate(input, p.at, options)) {
            inRow = 0;
            continue;
        }
        if (++inRow >= kConfirm) {
            return p;
        }
    }
    return std::nullopt;
}

std::optional<SyncPoint> FindBlockHeader(std::span<const std::uint8_t> input, std::uint64_t from,
                                         const ResyncOptions& options, Budget& budget) {
    const std::uint64_t total = static_cast<std::uint64_t>(input.size()) * 8;
    for (std::uint64_t h = from; h + 3 <= total; ++h) {
        if ((h & 1023) == 0 && budget.Spent()) {
            return std::nullopt;
        }
        // Fixed and dynamic blocks only: a stored header is two length fields that anything
        // can match, and its data cannot be checked.
        const unsigned type = (PeekBits(input, h, 3) >> 1) & 3u;
        if (type != 1 && type != 2) {
            continue;
        }
        if (type == 2) {
            Block b;
            if (ReadBlockHeader(input, h, b) != Stop::End) {
                continue;
            }
        }
        SyncPoint p;
        p.at.bit = h;
        if (Validate(input, p.at, options)) {
            return p;
        }
    }
    return std::nullopt;
}

ResyncResult Resynchronise(std::span<const std::uint8_t> input, const Trace& trace,
                           std::uint64_t signBit, TrustPoint trust,
                           std::optional<std::uint64_t> size, const ResyncOptions& given,
                           Budget& budget) {
    ResyncOptions options = given;
    if (!options.memberSize) {
        options.memberSize = size;
    }
    ResyncResult result;
    // Everything recovered so far, contiguous since the last gap whose length is unsettled.
    Output history;
    bool historyFromStart = true;
    std::uint64_t historyBits = 0;  // bits the history was decoded from
    // Bytes of the history no longer held: what follows a gap copies from the window before
    // it only, and a gap's bytes are unknown, so a long gap is counted and not held.
    std::uint64_t historyDropped = 0;
    const auto historyLength = [&] { return historyDropped + history.bytes.size(); };
    std::uint64_t lastTrustedBit = 0;
    // The history is the trace's output up to a trusted point, before any gap.
    const auto trustUpTo = [&](const TrustPoint& p) {
        history.bytes.assign(trace.out.bytes.begin(),
                             trace.out.bytes.begin() + static_cast<std::ptrdiff_t>(p.out));
        history.known.assign(history.bytes.size(), 1);
        historyBits = p.bit;
        lastTrustedBit = p.bit;
    };
    trustUpTo(trust);

    // Finds where decoding is in step again from `from` on and decodes from there over an
    // unknown window, up to the next sign of damage (less a margin) or the end.
    struct Candidate {
        Resume found;  // the sync point, before the bits dropped after it
        Resume start;
        bool widenable = false;  // more would be dropped if its start proves unchecked
        Output blind;
        std::vector<Symbol> symbols;
        std::vector<Block> blocks;
        RunResult run;
        std::uint64_t endBit = 0;
        std::optional<std::uint64_t> nextSign;
    };
    bool streamEnded = false;
    // Text recovered from XML is checked as XML.
    options.xml = options.xml || IsXml(trace.out);
    const bool xml = options.xml;
    // `widened`: the start of the fragment found last time proved unchecked (HeadChecked),
    // so at least blindMarginBits are dropped after the point.
    auto decodeFrom = [&](std::uint64_t from, const BlockState& st,
                          bool widened) -> std::optional<Candidate> {
        for (std::uint64_t at = from;;) {
            std::optional<SyncPoint> sync =
                FindSyncWithTables(input, st.tables, st.final, at, options, budget);
            bool byHeader = false;
            if (!sync) {
                sync = FindBlockHeader(input, at, options, budget);
                // A dynamic header is complete code tables that the data after it keeps to:
                // no chance event, however long the search.
                Block b;
                byHeader = sync && ReadBlockHeader(input, sync->at.bit, b) == Stop::End &&
                           b.type == BlockType::Dynamic;
            }
            if (!sync) {
                return std::nullopt;
            }
            // Keep nothing from the first bits after the sync point: it may lie inside the
            // tail of the damage. A point found soon after the sign lies past the damage as a
            // rule (a few overwritten bytes: the search then takes a few hundred bits), so
            // little is dropped there. The longer the search ran through damage, the likelier
            // a start inside it passed by chance, and the more is dropped.
            const std::uint64_t searched = sync->at.bit > at && !byHeader ? sync->at.bit - at : 0;
            std::uint64_t dropped = std::max(
                options.marginBits,
                std::min(2 * searched, std::max(options.searchedMarginBits, searched / 2)));
            // A point the fragment's start cannot vouch for may lie anywhere in a long stretch
            // of damage, even at its start.
            const std::uint64_t blindDropped =
                byHeader ? dropped : std::max(options.blindMarginBits, 2 * searched);
            if (widened) {
                dropped = std::max(dropped, blindDropped);
            }
            Output skip = Output::UnknownWindow(kWindow);
            RuleChecker skipChecker(options.rules);
            RunOptions skipRun;
            skipRun.rules = &skipChecker;
            skipRun.stopAtBit = sync->at.bit + dropped;
            skipRun.maxOutput = kWindow + options.maxOutput;
            const RunResult skipped = Inflate(input, sync->at, skip, skipRun);
            if (skipped.stop == Stop::End) {
                streamEnded = true;
                return std::nullopt;
            }
            if (skipped.stop != Stop::StopBit) {
                at = std::max(skipped.bit, at + 1);
                continue;
            }
            Candidate c;
            c.found = sync->at;
            c.start = skipped.next;
            c.widenable = dropped < blindDropped;
            c.blind = Output::UnknownWindow(kWindow);
            RuleChecker checker(options.rules);
            RunOptions run;
            run.rules = &checker;
            run.symbols = &c.symbols;
            run.blocks = &c.blocks;
            run.maxOutput = kWindow + options.maxOutput;
            c.run = Inflate(input, c.start, c.blind, run);
            if (ReachesBeforeMember(c.symbols, c.blind.bytes.size() - kWindow,
                                    options.memberSize)) {
                // Not in step after all: look again past the point.
                at = std::max(sync->at.bit + 1, at + 1);
                continue;
            }
            c.endBit = c.run.bit;
            if (c.run.stop == Stop::RuleBreak || IsDecodeError(c.run.stop)) {
                c.nextSign = c.run.bit;
            }
            if (xml) {
                // In step, the fragment's known bytes are the member's own and well-formed.
                const std::size_t fault = FirstXmlFault(c.blind, kWindow);
                const std::size_t k =
                    fault == SIZE_MAX ? c.symbols.size() : SymbolAt(c.symbols, fault);
                if (k < c.symbols.size() && (!c.nextSign || c.symbols[k].bit < *c.nextSign)) {
                    if (c.symbols[k].bit < c.start.bit + kXmlHeadBits) {
                        // Soon after the start: the start lies in the damage still.
                        at = std::max(c.symbols[k].bit, at + 1);
                        continue;
                    }
                    c.nextSign = c.symbols[k].bit;  // more damage further on
                }
            }
            if (xml && options.memberSize && c.run.stop == Stop::End && historyFromStart) {
                // Placed by the recorded size, the fragment's copies from before the gap are
                // known too, and garbage left at its start shows in the XML they make.
                const std::uint64_t length = c.blind.bytes.size() - kWindow;
                Fragment probe;
                const Placement test{input, c.start, c.run.bit, length, Stop::End, options};
                if (*options.memberSize >= historyLength() + length &&
                    test.Place(history, *options.memberSize - historyLength() - length, probe)) {
                    const std::size_t fault = FirstXmlFault(probe.out, 0);
                    const std::size_t k =
                        fault == SIZE_MAX ? c.symbols.size() : SymbolAt(c.symbols, fault + kWindow);
                    if (k < c.symbols.size() && c.symbols[k].bit < c.start.bit + kXmlHeadBits) {
                        at = std::max(c.symbols[k].bit, at + 1);
                        continue;
                    }
                }
            }
            if (c.nextSign) {
                // More damage further on: trust the fragment up to a margin before it, as wide
                // as the signs after it are sparse (see MarginFor).
                Trace partial;
                partial.symbols = c.symbols;
                partial.blocks = c.blocks;
                const TrustPoint tp = TrustBefore(
                    partial, *c.nextSign, FragmentMargin(input, c.start, *c.nextSign, options));
                if (tp.bit <= c.start.bit) {
                    c.blind.Truncate(kWindow);
                    c.endBit = c.start.bit;
                } else {
                    c.blind.Truncate(tp.out);
                    c.endBit = tp.bit;
                }
            }
            return c;
        }
    };

    std::uint64_t sign = signBit;
    BlockState state = StateAt(trace.blocks, sign);
    bool widen = false;
    for (unsigned gap = 0; gap < options.maxGaps;) {
        std::optional<Candidate> found = decodeFrom(sign, state, widen);
        if (!found) {
            result.reachedEnd = result.reachedEnd || streamEnded;
            result.budgetSpent = budget.Spent();
            break;
        }
        if (gap == 0 && size && found->run.stop == Stop::End && !found->nextSign) {
            // The sync point can lie in the damage when the damage runs past the first sign:
            // the path then joins the true one only after a stretch of garbage, and the
            // fragment's length is off. Placed by the recorded size, such a fragment breaks
            // rules with the bytes it copies from before the gap. Look a little further on
            // for a point whose fragment fits; keep the first one when none does (the fault
            // may then lie before the gap, which SettleFirstGap deals with).
            auto fits = [&](const Candidate& c) {
                const std::uint64_t length = c.blind.bytes.size() - kWindow;
                if (*size < trust.out + length) {
                    return false;
                }
                Fragment probe;
                const Placement test{input, c.start, c.endBit, length, Stop::End, options};
                return test.Place(history, *size - trust.out - length, probe);
            };
            if (!fits(*found)) {
                for (std::uint64_t from = found->start.bit + kAdvanceBits;
                     from < found->start.bit + kAdvanceReach && !budget.Spent();
                     from += kAdvanceBits) {
                    std::optional<Candidate> later = decodeFrom(from, state, widen);
                    if (!later || later->run.stop != Stop::End) {
                        break;
                    }
                    if (fits(*later)) {
                        found = std::move(later);
                        break;
                    }
                    from = std::max(from, later->start.bit);
                }
            }
        }
        Candidate& cand = *found;
        const Resume start = cand.start;
        Output& blind = cand.blind;
        std::vector<Symbol>& symbols = cand.symbols;
        std::vector<Block>& blocks = cand.blocks;
        const RunResult& r = cand.run;
        std::optional<std::uint64_t> nextSign = cand.nextSign;
        Fragment f;
        f.syncBit = start.bit;
        f.endBit = cand.endBit;
        const std::uint64_t fragmentLength = blind.bytes.size() - kWindow;

        // The gap's length. From the recorded size when this fragment runs to the end and
        // everything before it has its place; otherwise from the copies, when they agree.
        const std::uint64_t gapBits = f.syncBit - lastTrustedBit;
        const double perBit = historyBits > 0 ? static_cast<double>(historyLength()) /
                                                    static_cast<double>(historyBits)
                                              : 0.5;
        f.gapGuess = static_cast<std::uint64_t>(static_cast<double>(gapBits) * perBit);
        const bool ended =
            r.stop == Stop::End || r.stop == Stop::InputEnd || r.stop == Stop::OutputLimit;
        Placement placement{input,  start, f.endBit, fragmentLength, ended ? r.stop : Stop::StopBit,
                            options};
        // A fragment cut before a later sign does not run to the end, even when its decode
        // did: the recorded size places only one that does.
        const bool toTheEnd = r.stop == Stop::End && !nextSign;
        if (size && toTheEnd && historyFromStart && gap == 0) {
            // The recorded size settles the gap, and the fragment's copies from before the
            // damage check the output trusted there.
            const TrustPoint settled = SettleFirstGap(trace, signBit, trust, *size, placement, f);
            if (settled.out != trust.out) {
                result.trust = settled;
            }
            trustUpTo(settled);
        } else if (size && toTheEnd && historyFromStart) {
            if (*size >= historyLength() + fragmentLength &&
                *size - historyLength() - fragmentLength <= MostBytesOf(gapBits)) {
                placement.Place(history, *size - historyLength() - fragmentLength, f);
            }
        } else {
            const std::uint64_t lo = f.gapGuess / 4;
            const std::uint64_t hi = std::min<std::uint64_t>(4 * f.gapGuess + 512, kWindow - 1);
            if (lo < kWindow) {
                if (auto g = ScoreGap(history, blind, symbols, lo, hi, budget)) {
                    placement.Place(history, *g, f);
                }
            }
        }
        // Where less than a window of text comes before the gap, a sound start copies little
        // from it too, and an unchecked one says nothing: more dropped there costs the text
        // after the damage in most small members, and a start in the damage is left to the
        // other checks.
        if (!widen && cand.widenable && historyLength() >= kWindow && !HeadChecked(blind, f)) {
            // Nothing vouches for the start but the blind decode: find the fragment again
            // with more dropped after the point, as if this try had not been.
            if (gap == 0) {
                result.trust.reset();
                trustUpTo(trust);
            }
            widen = true;
            continue;
        }
        widen = false;
        if (xml && gap == 0 && f.gapLength && historyFromStart) {
            LikelyBytes(input, trace, signBit, trust.out, history, cand.found, start, f);
            GapOrigins(placement, history, f);
        }
        if (f.gapLength) {
            std::uint64_t held = *f.gapLength;
            if (held >= kWindow) {
                historyDropped += history.bytes.size() + held - kWindow;
                history.bytes.clear();
                history.known.clear();
                held = kWindow;
            }
            history.bytes.resize(history.bytes.size() + held, 0);
            history.known.resize(history.known.size() + held, 0);
        } else {
            f.out.bytes.assign(blind.bytes.begin() + kWindow, blind.bytes.end());
            f.out.known.assign(blind.known.begin() + kWindow, blind.known.end());
            history = Output{};
            historyDropped = 0;
            historyFromStart = false;
            historyBits = 0;
        }
        history.bytes.insert(history.bytes.end(), f.out.bytes.begin(), f.out.bytes.end());
        history.known.insert(history.known.end(), f.out.known.begin(), f.out.known.end());
        historyBits += f.endBit - f.syncBit;
        lastTrustedBit = f.endBit;
        if (toTheEnd) {
            result.reachedEnd = true;
        }
        result.fragments.push_back(std::move(f));
        if (!nextSign || budget.Spent()) {
            result.budgetSpent = budget.Spent();
            break;
        }
        sign = *nextSign;
        // The next search uses the tables of the block the new sign lies in: one the
        // fragment started, or the one it resumed in.
        state = StateAt(blocks, sign);
        if (state.tables == nullptr && start.at == Resume::At::Codes &&
            (blocks.empty() || sign < blocks.front().headerBit)) {
            state.tables = start.tables;
            state.final = start.finalBlock;
        }
        ++gap;
    }
    return result;
}

}  // namespace flate
