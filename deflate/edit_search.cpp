#include "deflate/edit_search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "deflate/crc32_math.h"
#include "deflate/deflate_tables.h"

namespace flate {
namespace {

using format::kDistBase;
using format::kDistExtra;
using format::kLengthBase;
using format::kLengthExtra;
using format::PeekBits;

constexpr std::uint32_t kPoly = 0xEDB88320u;
// A flip counts as silent when the decode is back on the old symbols within this many.
constexpr unsigned kResyncSymbols = 8;
// Candidates per sign that end the decode cleanly but with the wrong checksum, looked up for
// a silent flip that may remain. Each one adds a chance of a false match of the 32-bit
// checksum (about one in 7,000 per candidate for a member of 600,000 bits), so only the
// nearest are.
constexpr std::size_t kCleanEnds = 32;
// Output before a sign that a candidate's decode covers again: the reach of the rules'
// nearest-occurrence checks, and a match.
constexpr std::uint64_t kRecheckBytes = 4096 + 2 * 258;
// A candidate whose decode runs this many bits past the old sign is taken at once.
constexpr std::uint64_t kFarOn = 32768;
// Flips that change a length, each confirmed by decoding again.
constexpr std::size_t kResizingFlips = 256;

std::uint32_t StepX(std::uint32_t v) {
    return (v & 1u) != 0 ? (v >> 1) ^ kPoly : v >> 1;
}

// The checksum change of xoring delta into a byte whose bit-7 effect is e7.
std::uint32_t ByteEffect(std::uint32_t e7, std::uint8_t delta) {
    std::uint32_t acc = 0;
    for (int b = 7; b >= 0; --b) {
        if ((delta >> b) & 1u) {
            acc ^= e7;
        }
        e7 = StepX(e7);
    }
    return acc;
}

// Calls visit(bit, symbol, oldEnd, fresh) for every bit of every literal and match whose flip
// leaves the decode back on one of the old symbol boundaries within kResyncSymbols symbols:
// the flipped symbol is symbols[symbol], the old boundary reached lies at output offset
// oldEnd, and `fresh` holds what the flipped stretch decodes to instead (its length may
// differ). Stops early when the budget is spent.
template <typename Visit>
void VisitResyncingFlips(std::span<const std::uint8_t> input, const Trace& trace, Budget* budget,
                         Visit&& visit) {
    const std::vector<std::uint8_t>& out = trace.out.bytes;
    const auto& symbols = trace.symbols;
    std::vector<std::uint8_t> bits(input.begin(), input.end());
    std::vector<std::uint8_t> fresh;
    std::size_t blockIndex = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
        const Symbol& s = symbols[i];
        if (s.length == 0) {
            continue;
        }
        if (budget != nullptr && (i & 4095) == 0 && budget->Spent()) {
            return;
        }
        while (blockIndex + 1 < trace.blocks.size() &&
               trace.blocks[blockIndex + 1].headerBit <= s.bit) {
            ++blockIndex;
        }
        const Tables* tables = trace.blocks[blockIndex].tables.get();
        if (tables == nullptr) {
            continue;
        }
        for (std::uint64_t c = s.bit; c < symbols[i + 1].bit; ++c) {
            bits[c / 8] ^= static_cast<std::uint8_t>(1u << (c % 8));
            // Decode a few symbols on the flipped bits; sources before s.out come from the
            // old output, later ones from the new bytes.
            fresh.clear();
            std::uint64_t at = s.bit;
            std::size_t next = i + 1;  // the first old symbol not yet passed
            bool resynced = false;
            for (unsigned k = 0; k < kResyncSymbols; ++k) {
                const std::uint16_t e =
                    tables->litlen.entries[PeekBits(bits, at, tables->litlen.bits)];
                const unsigned len = e & 15u, sym = e >> 4;
                if (len == 0 || sym == 256 || sym > 285) {
                    break;
                }
                at += len;
                if (sym < 256) {
                    fresh.push_back(static_cast<std::uint8_t>(sym));
                } else {
                    const unsigned li = sym - 257;
                    const unsigned length = kLengthBase[li] + PeekBits(bits, at, kLengthExtra[li]);
                    at += kLengthExtra[li];
                    const std::uint16_t d =
                        tables->dist.entries[PeekBits(bits, at, tables->dist.bits)];
                    const unsigned dlen = d & 15u, dsym = d >> 4;
                    if (dlen == 0 || dsym >= 30) {
                        break;
                    }
                    at += dlen;
                    const unsigned distance =
                        kDistBase[dsym] + PeekBits(bits, at, kDistExtra[dsym]);
                    at += kDistExtra[dsym];
                    if (distance > s.out + fresh.size()) {
                        break;
                    }
                    for (unsigned b = 0; b < length; ++b) {
                        const std::uint64_t from = s.out + fresh.size() - distance;
                        fresh.push_back(from < s.out ? out[from] : fresh[from - s.out]);
                    }
                }
                while (next < symbols.size() && symbols[next].bit < at) {
                    ++next;
                }
                if (next < symbols.size() && symbols[next].bit == at) {
                    resynced = true;
                    break;
                }
            }
            bits[c / 8] ^= static_cast<std::uint8_t>(1u << (c % 8));
            if (resynced) {
                visit(c, i, std::uint64_t{symbols[next].out}, fresh);
            }
        }
    }
}

// Calls consider(change, bit) for every flip that leaves the decode in step and the output's
// length as it is, with the change of the output's checksum it makes. Looks no further once
// the budget is spent.
template <typename Consider>
void ForEachSilentFlip(std::span<const std::uint8_t> input, const Trace& trace, Budget* budget,
                       Consider&& consider) {
    const std::vector<std::uint8_t>& out = trace.out.bytes;
    const std::size_t n = out.size();
    if (n == 0 || trace.run.stop != Stop::End || !trace.out.known.empty()) {
        return;
    }
    // effect[j]: the checksum change of flipping bit 7 of output byte j together with every
    // byte later copied from it, directly or through other copies.
    std::vector<std::uint32_t> effect(n);
    std::uint32_t v = kPoly;  // bit 7 of the last byte
    for (std::size_t j = n; j-- > 0;) {
        effect[j] = v;
        v = crc::TimesX8(v);
    }
    const auto& symbols = trace.symbols;
    for (std::size_t i = symbols.size(); i-- > 0;) {
        const Symbol& s = symbols[i];
        for (std::size_t k = s.length >= 3 ? s.length : 0; k-- > 0;) {
            effect[s.out + k - s.distance] ^= effect[s.out + k];
        }
    }

    for (const Block& block : trace.blocks) {
        if (block.type != BlockType::Stored) {
            continue;
        }
        for (std::uint64_t j = 0; j < block.storedLength; ++j) {
            std::uint32_t e = effect[block.outStart + j];
            for (int b = 7; b >= 0; --b) {
                consider(e, block.dataBit + 8 * j + static_cast<unsigned>(b));
                e = StepX(e);
            }
        }
    }

    // A flipped stretch that decodes to as many bytes as before changes only those bytes
    // directly (a literal turned into another of the same length, a distance changed, two
    // codes whose lengths trade places); the effects price them with their later copies.
    std::vector<std::uint32_t> term;
    VisitResyncingFlips(
        input, trace, budget,
        [&](std::uint64_t c, std::size_t i, std::uint64_t regionEnd,
            const std::vector<std::uint8_t>& fresh) {
            const Symbol& s = symbols[i];
            if (regionEnd != s.out + fresh.size()) {
                return;
            }
            // The region's own copies are in the new bytes already: their effects come off
            // the effects of their sources.
            term.assign(effect.begin() + static_cast<std::ptrdiff_t>(s.out),
                        effect.begin() + static_cast<std::ptrdiff_t>(regionEnd));
            for (std::size_t k = i; k < symbols.size() && symbols[k].out < regionEnd; ++k) {
                const Symbol& t = symbols[k];
                for (std::uint32_t b = 0; t.length >= 3 && b < t.length; ++b) {
                    const std::uint64_t to = std::uint64_t{t.out} + b;
                    if (to < regionEnd && to >= s.out + std::uint64_t{t.distance}) {
                        term[to - t.distance - s.out] ^= effect[to];
                    }
                }
            }
            std::uint32_t total = 0;
            for (std::uint64_t j = s.out; j < regionEnd; ++j) {
                const auto delta = static_cast<std::uint8_t>(fresh[j - s.out] ^ out[j]);
                if (delta != 0) {
                    total ^= ByteEffect(term[j - s.out], delta);
                }
            }
            consider(total, c);
        });
}

// The one flip that leaves the decode in step and changes the output's checksum by `change`;
// nothing when no flip, or more than one, does.
std::optional<std::uint64_t> SilentFlipFor(std::span<const std::uint8_t> input, const Trace& trace,
                                           std::uint32_t change, Budget* budget) {
    std::optional<std::uint64_t> found;
    int matches = 0;
    if (change != 0) {
        ForEachSilentFlip(input, trace, budget, [&](std::uint32_t effect, std::uint64_t bit) {
            if (effect == change) {
                ++matches;
                found = bit;
            }
        });
    }
    if (matches != 1) {
        return std::nullopt;
    }
    return found;
}

// Every silent flip with its checksum change, sorted by the change, for many look-ups.
struct SilentTable {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;

    void Build(std::span<const std::uint8_t> input, const Trace& trace, Budget* budget) {
        ForEachSilentFlip(input, trace, budget, [&](std::uint32_t effect, std::uint64_t bit) {
            entries.emplace_back(effect, bit);
        });
        std::sort(entries.begin(), entries.end());
    }
    // The one flip with this change, if exactly one.
    std::optional<std::uint64_t> Find(std::uint32_t change) const {
        auto it = std::lower_bound(entries.begin(), entries.end(),
                                   std::make_pair(change, std::uint64_t{0}));
        if (it == entries.end() || it->first != change ||
            (it + 1 != entries.end() && (it + 1)->first == change)) {
            return std::nullopt;
        }
        return it->second;
    }
};

// Flips that leave the decode in step but make it `delta` bytes longer (a length's extra
// bit, a length code turned into another): candidates when a decode ends cleanly with the
// wrong size and shows no other sign. At most `limit`, nearest the end first (later flips
// leave less to decode again).
std::vector<std::uint64_t> ResizingFlips(std::span<const std::uint8_t> input, const Trace& trace,
                                         std::int64_t delta, std::size_t limit, Budget* budget) {
    std::vector<std::uint64_t> found;
    if (delta == 0 || trace.run.stop != Stop::End) {
        return found;
    }
    VisitResyncingFlips(input, trace, budget,
                        [&](std::uint64_t c, std::size_t i, std::uint64_t regionEnd,
                            const std::vector<std::uint8_t>& fresh) {
                            const std::int64_t grown =
                                static_cast<std::int64_t>(trace.symbols[i].out + fresh.size()) -
                                static_cast<std::int64_t>(regionEnd);
                            if (grown == delta) {
                                found.push_back(c);
                            }
                        });
    std::reverse(found.begin(), found.end());
    if (found.size() > limit) {
        found.resize(limit);
    }
    return found;
}

class Searcher {
public:
    Searcher(std::vector<std::uint8_t>& input, std::uint32_t crc, std::uint64_t size,
             const EditSearchOptions& options, Budget& budget, EditSearchResult& result)
        : input_(input),
          crc_(crc),
          size_(size),
          options_(options),
          budget_(budget),
          result_(result) {}

    bool Solve(unsigned depth, std::optional<std::uint64_t> callerOffset) {
        if (Spent()) {
            return false;
        }
        const Trace trace = DecodeTrace(input_, options_.maxOutput);
        const bool whole = trace.run.stop == Stop::End && trace.out.bytes.size() == size_;
        if (whole && crc::Crc32(trace.out.bytes) == crc_) {
            result_.out = trace.out;
            return true;
        }
        if (whole && options_.kind == Edit::Kind::FlipBit && depth < options_.maxEdits) {
            if (auto bit =
                    SilentFlipFor(input_, trace, crc::Crc32(trace.out.bytes) ^ crc_, &budget_)) {
                if (Confirm({Edit{Edit::Kind::FlipBit, *bit, 0}})) {
                    return true;
                }
            }
        }
        const DamageSign sign = FirstSign(trace, options_.rules, callerOffset);
        if (sign.kind == SignKind::None && trace.run.stop == Stop::End &&
            options_.kind == Edit::Kind::FlipBit && depth < options_.maxEdits) {
            // A clean end at the wrong size with no sign: a flip that changed a length.
            const auto delta = static_cast<std::int64_t>(size_) -
                               static_cast<std::int64_t>(trace.out.bytes.size());
            for (const std::uint64_t bit :
                 ResizingFlips(input_, trace, delta, kResizingFlips, &budget_)) {
                if (Spent()) {
                    return false;
                }
                ++result_.candidates;
                if (Confirm({Edit{Edit::Kind::FlipBit, bit, 0}})) {
                    return true;
                }
            }
        }
        if (depth >= options_.maxEdits) {
            return false;
        }
        if (sign.kind == SignKind::None) {
            // Decoded to the end with no sign, yet to the wrong size: a flip shortly before
            // the end had no time to show itself. Look there.
            return trace.run.stop == Stop::End && trace.out.bytes.size() != size_ &&
                   Scan(depth, trace, trace.run.bit);
        }
        if (sign.kind == SignKind::EarlyEnd && sign.bit != trace.blocks.back().headerBit &&
            Scan(depth, trace, trace.blocks.back().headerBit)) {
            return true;  // the last-block flag of the block's header
        }
        return Scan(depth, trace, sign.bit);
    }

private:
    struct Lead {
        Edit edit;
        std::uint64_t nextSign;
    };

    bool Spent() {
        if (budget_.Spent()) {
            result_.budgetSpent = true;
        }
        return result_.budgetSpent;
    }

    // Applies the edits and keeps them when the whole output then checks out.
    bool Confirm(const std::vector<Edit>& edits) {
        for (const Edit& e : edits) {
            Apply(e);
        }
        Trace fixed = DecodeTrace(input_, options_.maxOutput);
        if (fixed.run.stop == Stop::End && fixed.out.bytes.size() == size_ &&
            crc::Crc32(fixed.out.bytes) == crc_) {
            result_.edits.insert(result_.edits.end(), edits.begin(), edits.end());
            result_.out = std::move(fixed.out);
            return true;
        }
        for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
            Undo(*it);
        }
        return false;
    }

    bool Scan(unsigned depth, const Trace& trace, std::uint64_t sign) {
        std::vector<Edit> candidates;
        Candidates(sign, candidates);
        // The checks behind a sign look back up to 4 KiB of output (and a match before it).
        std::uint64_t recheck = sign;
        {
            const auto& syms = trace.symbols;
            auto it = std::lower_bound(syms.begin(), syms.end(), sign,
                                       [](const Symbol& x, std::uint64_t b) { return x.bit < b; });
            const std::uint64_t signOut = it != syms.end() ? it->out : trace.out.bytes.size();
            const std::uint64_t back = signOut > kRecheckBytes ? signOut - kRecheckBytes : 0;
            const std::size_t k = SymbolWriting(trace, back);
            if (k < syms.size()) {
                recheck = std::min(recheck, syms[k].bit);
            }
        }
        Output scratch;
        std::size_t valid = 0;  // scratch matches the trace's output up to here
        std::size_t cleanEnds = 0;
        SilentTable table;
        int pairs = 0;
        std::vector<Edit> pair;
        unsigned descended = 0;
        std::vector<Lead> forward;
        const bool more = depth + 1 < options_.maxEdits;
        for (const Edit& edit : candidates) {
            if (Spent()) {
                return false;
            }
            ++result_.candidates;
            const std::uint64_t editBit = edit.kind == Edit::Kind::FlipBit ? edit.at : edit.at * 8;
            if (edit.kind == Edit::Kind::FlipBit && Applied(edit.at)) {
                continue;  // a bit flipped back already
            }
            // Decode from before the edit and from far enough before the sign that every
            // check that showed it is made again: a candidate counts only if the sign goes.
            std::uint64_t outStart = 0;
            const Resume from = Checkpoint(trace, std::min(editBit, recheck), outStart);
            if (valid >= outStart) {
                scratch.Truncate(outStart);
            } else {
                scratch.Truncate(valid);
                scratch.bytes.insert(
                    scratch.bytes.end(), trace.out.bytes.begin() + valid,
                    trace.out.bytes.begin() + static_cast<std::ptrdiff_t>(outStart));
            }
            valid = outStart;

            Apply(edit);
            const std::uint64_t shift = edit.kind == Edit::Kind::InsertByte ? 8 : 0;
            RuleChecker checker(options_.rules);
            RunOptions run;
            run.rules = &checker;
            run.maxOutput = std::min<std::uint64_t>(options_.maxOutput, size_ + 258);
            run.stopAtBit = sign + shift + options_.screenBits;
            RunResult r = Inflate(input_, from, scratch, run);
            if (r.stop == Stop::StopBit) {
                run.stopAtBit = UINT64_MAX;
                r = Inflate(input_, r.next, scratch, run);
            } else if (r.stop != Stop::End) {
                Undo(edit);
                continue;  // did not get past the old sign
            }
            const bool whole = r.stop == Stop::End && scratch.bytes.size() == size_;
            const std::uint32_t change = whole ? crc::Crc32(scratch.bytes) ^ crc_ : 0;
            Undo(edit);
            if (whole && change == 0) {
                return Confirm({edit});
            }
            if (whole && more && options_.kind == Edit::Kind::FlipBit && cleanEnds < kCleanEnds) {
                // The decode ends cleanly but the checksum differs: one silent flip may remain,
                // which its checksum change names. Flips near the sign that merely mask it
                // end cleanly too, so the names are looked up in one table of the silent
                // flips (built from the first such decode: they differ only near the sign)
                // and a pair is taken only when it is the only one.
                ++cleanEnds;
                if (table.entries.empty()) {
                    Apply(edit);
                    table.Build(input_, DecodeTrace(input_, options_.maxOutput), &budget_);
                    Undo(edit);
                }
                if (auto bit = table.Find(change); bit && *bit != edit.at) {
                    ++pairs;
                    pair = {edit, Edit{Edit::Kind::FlipBit, *bit, 0}};
                }
            } else if (more && r.stop != Stop::End && r.stop != Stop::OutputLimit) {
                // Nearest first: a candidate that takes the sign far on is most likely the
                // one; go on from it at once, and keep the others for later.
                if (r.bit > sign + kFarOn && descended < options_.branches) {
                    ++descended;
                    if (Descend(depth, edit)) {
                        return true;
                    }
                    if (result_.budgetSpent) {
                        return false;
                    }
                } else {
                    forward.push_back({edit, r.bit});
                }
            }
        }
        if (pairs == 1 && Confirm(pair)) {
            return true;
        }
        // Otherwise go on from the candidates that take the first sign farthest.
        std::stable_sort(forward.begin(), forward.end(),
                         [](const Lead& a, const Lead& b) { return a.nextSign > b.nextSign; });
        for (std::size_t k = 0; k < forward.size() && descended + k < options_.branches; ++k) {
            if (Descend(depth, forward[k].edit)) {
                return true;
            }
            if (result_.budgetSpent) {
                return false;
            }
        }
        return false;
    }

    bool Applied(std::uint64_t bit) const {
        return std::any_of(result_.edits.begin(), result_.edits.end(),
                           [bit](const Edit& e) { return e.at == bit; });
    }

    // Keeps the edit and searches on from the next sign.
    bool Descend(unsigned depth, const Edit& edit) {
        Apply(edit);
        result_.edits.push_back(edit);
        if (Solve(depth + 1, std::nullopt)) {
            return true;
        }
        result_.edits.pop_back();
        Undo(edit);
        return false;
    }

    void Candidates(std::uint64_t sign, std::vector<Edit>& out) const {
        const std::uint64_t totalBits = static_cast<std::uint64_t>(input_.size()) * 8;
        const std::uint64_t high = std::min<std::uint64_t>(sign + 64, totalBits);
        const std::uint64_t low = sign > options_.windowBits ? sign - options_.windowBits : 0;
        if (options_.kind == Edit::Kind::FlipBit) {
            for (std::uint64_t b = high; b-- > low;) {
                out.push_back({Edit::Kind::FlipBit, b, 0});
            }
            return;
        }
        // A CR the transfer took away sat before an LF byte.
        for (std::uint64_t p = std::min<std::uint64_t>(high / 8 + 1, input_.size());
             p-- > low / 8;) {
            if (input_[p] == 0x0A) {
                out.push_back({Edit::Kind::InsertByte, p, 0x0D});
            }
        }
    }

    // Where to decode from for an edit at `bit`: the last symbol starting at or before it,
    // or the header of its block when the bit lies in a header or in stored data.
    static Resume Checkpoint(const Trace& trace, std::uint64_t bit, std::uint64_t& out) {
        const std::size_t b = BlockAt(trace.blocks, bit);
        if (b >= trace.blocks.size()) {
            out = 0;
            return Resume{};
        }
        const Block& block = trace.blocks[b];
        Resume r;
        r.bit = block.headerBit;
        out = block.outStart;
        if (bit < block.dataBit || block.type == BlockType::Stored) {
            return r;
        }
        const auto& s = trace.symbols;
        auto it = std::upper_bound(s.begin(), s.end(), bit,
                                   [](std::uint64_t v, const Symbol& x) { return v < x.bit; });
        if (it == s.begin() || (it - 1)->bit < block.dataBit) {
            return r;
        }
        --it;
        out = it->out;
        return ResumeAtSymbol(trace.blocks, *it);
    }

    void Apply(const Edit& e) {
        if (e.kind == Edit::Kind::FlipBit) {
            input_[e.at / 8] ^= static_cast<std::uint8_t>(1u << (e.at % 8));
        } else {
            input_.insert(input_.begin() + static_cast<std::ptrdiff_t>(e.at), e.byte);
        }
    }
    void Undo(const Edit& e) {
        if (e.kind == Edit::Kind::FlipBit) {
            Apply(e);
        } else {
            input_.erase(input_.begin() + static_cast<std::ptrdiff_t>(e.at));
        }
    }

    std::vector<std::uint8_t>& input_;
    std::uint32_t crc_;
    std::uint64_t size_;
    const EditSearchOptions& options_;
    Budget& budget_;
    EditSearchResult& result_;
};

}  // namespace

std::optional<std::uint64_t> FindSilentFlip(std::span<const std::uint8_t> input, const Trace& trace,
                                            std::uint32_t crc) {
    if (trace.run.stop != Stop::End) {
        return std::nullopt;
    }
    return SilentFlipFor(input, trace, crc::Crc32(trace.out.bytes) ^ crc, nullptr);
}

EditSearchResult SearchEdits(std::vector<std::uint8_t>& input, std::uint32_t crc,
                             std::uint64_t size, const EditSearchOptions& options, Budget& budget) {
    EditSearchResult result;
    Searcher searcher(input, crc, size, options, budget, result);
    result.repaired = searcher.Solve(0, options.callerOffset);
    if (!result.repaired) {
        result.edits.clear();
        result.out = Output{};
    }
    return result;
}

bool RepairStoredFlip(std::vector<std::uint8_t>& data, std::uint32_t crc, std::uint64_t* bit) {
    const auto b = crc::SingleBitFlip(crc::Crc32(data), crc, data.size());
    if (!b) {
        return false;
    }
    data[*b / 8] ^= static_cast<std::uint8_t>(1u << (*b % 8));
    if (bit != nullptr) {
        *bit = *b;
    }
    return true;
}

}  // namespace flate
