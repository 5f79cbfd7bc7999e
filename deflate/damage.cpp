#include "deflate/damage.h"

#include <algorithm>

namespace flate {

Trace DecodeTrace(std::span<const std::uint8_t> input, std::uint64_t maxOutput) {
    Trace t;
    RunOptions options;
    options.blocks = &t.blocks;
    options.symbols = &t.symbols;
    options.maxOutput = maxOutput;
    t.run = Inflate(input, Resume{}, t.out, options);
    t.inputBits = static_cast<std::uint64_t>(input.size()) * 8;
    return t;
}

const char* SignName(SignKind kind) {
    switch (kind) {
        case SignKind::None:
            return "none";
        case SignKind::DecodeError:
            return "decode error";
        case SignKind::RuleBreak:
            return "rule break";
        case SignKind::CallerOffset:
            return "caller's offset";
        case SignKind::InputEnd:
            return "input end";
        case SignKind::EarlyEnd:
            return "early end";
        case SignKind::WrongSize:
            return "wrong size";
        case SignKind::OutputLimit:
            return "output limit";
    }
    return "?";
}

std::size_t SymbolWriting(const Trace& trace, std::uint64_t offset) {
    const auto& s = trace.symbols;
    // The last symbol starting at or before the offset that has output.
    auto it = std::upper_bound(s.begin(), s.end(), offset,
                               [](std::uint64_t o, const Symbol& sym) { return o < sym.out; });
    while (it != s.begin()) {
        --it;
        if (it->length == 0) {
            continue;  // an end code writes nothing
        }
        if (offset < std::uint64_t{it->out} + it->length) {
            return static_cast<std::size_t>(it - s.begin());
        }
        break;
    }
    return s.size();
}

std::optional<DamageSign> FirstRuleBreak(const Trace& trace, unsigned rules, std::size_t from) {
    if (rules == 0) {
        return std::nullopt;
    }
    RuleChecker checker(rules);
    const std::uint8_t* out = trace.out.bytes.data();
    const std::uint8_t* known = trace.out.known.empty() ? nullptr : trace.out.known.data();
    std::size_t block = 0;
    for (std::size_t i = from; i < trace.symbols.size(); ++i) {
        const Symbol& s = trace.symbols[i];
        // Flush points (empty stored blocks) met on the way.
        while (block < trace.blocks.size() && trace.blocks[block].headerBit < s.bit) {
            const Block& b = trace.blocks[block];
            if (i > from && b.type == BlockType::Stored && b.storedLength == 0) {
                checker.Flush(b.outStart);
            }
            ++block;
        }
        bool ok = true;
        if (s.length == 1) {
            ok = checker.Literal(out, known, s.out);
        } else if (s.length >= 3) {
            ok = checker.Match(out, known, s.out, s.length, s.distance);
        }
        if (!ok) {
            DamageSign sign;
            sign.kind = SignKind::RuleBreak;
            sign.bit = s.bit;
            sign.out = s.out;
            sign.rule = checker.Broken();
            return sign;
        }
    }
    return std::nullopt;
}

DamageSign FirstSign(const Trace& trace, unsigned rules,
                     std::optional<std::uint64_t> callerOffset) {
    DamageSign best;
    auto consider = [&best](const DamageSign& s) {
        if (best.kind == SignKind::None || s.bit < best.bit) {
            best = s;
        }
    };
    const Stop stop = trace.run.stop;
    if (IsDecodeError(stop)) {
        DamageSign s;
        s.kind = SignKind::DecodeError;
        s.bit = trace.run.bit;
        s.out = trace.out.bytes.size();
        s.stop = stop;
        consider(s);
    }
    if (auto s = FirstRuleBreak(trace, rules)) {
        consider(*s);
    }
    if (callerOffset) {
        DamageSign s;
        s.kind = SignKind::CallerOffset;
        const std::size_t i = SymbolWriting(trace, *callerOffset);
        if (i < trace.symbols.size()) {
            s.bit = trace.symbols[i].bit;
            s.out = trace.symbols[i].out;
            consider(s);
        } else if (*callerOffset < trace.out.bytes.size()) {
            // Inside stored data: the bit of that byte.
            for (const Block& b : trace.blocks) {
                if (b.type == BlockType::Stored && *callerOffset >= b.outStart &&
                    *callerOffset < b.outStart + b.storedLength) {
                    s.bit = b.dataBit + 8 * (*callerOffset - b.outStart);
                    s.out = *callerOffset;
                    consider(s);
                    break;
                }
            }
        } else {
            s.bit = trace.run.bit;
            s.out = trace.out.bytes.size();
            consider(s);
        }
    }
    // More than a few bytes after the end: the stream should have gone on.
    constexpr std::uint64_t kTrailingBits = 32;
    if (best.kind == SignKind::None && stop == Stop::End && !trace.blocks.empty() &&
        trace.inputBits > trace.run.bit + 7 + kTrailingBits) {
        best.kind = SignKind::EarlyEnd;
        best.bit = trace.blocks.back().headerBit;
        best.out = trace.blocks.back().outStart;
    }
    if (best.kind == SignKind::None && (stop == Stop::InputEnd || stop == Stop::OutputLimit)) {
        best.kind = stop == Stop::InputEnd ? SignKind::InputEnd : SignKind::OutputLimit;
        best.bit = trace.run.bit;
        best.out = trace.out.bytes.size();
        best.stop = stop;
    }
    return best;
}

std::uint64_t MarginFor(const Trace& trace, const DamageSign& sign, unsigned rules,
                        std::uint64_t minimum) {
    // Eight breaks give the spacing; eight spacings leave about one chance in 3,000 that
    // the damage lies farther back.
    constexpr int kBreaks = 8;
    constexpr std::uint64_t kSpacings = 16;
    constexpr std::uint64_t kMost = 65536;
    if (sign.kind != SignKind::RuleBreak && sign.kind != SignKind::DecodeError &&
        sign.kind != SignKind::CallerOffset && sign.kind != SignKind::EarlyEnd &&
        sign.kind != SignKind::WrongSize) {
        return minimum;
    }
    const auto& s = trace.symbols;
    auto next = [&](std::uint64_t bit) {
        return static_cast<std::size_t>(
            std::upper_bound(s.begin(), s.end(), bit,
                             [](std::uint64_t b, const Symbol& x) { return b < x.bit; }) -
            s.begin());
    };
    std::uint64_t last = sign.bit;
    int found = 0;
    for (; found < kBreaks; ++found) {
        const auto b = FirstRuleBreak(trace, rules, next(last));
        if (!b) {
            break;
        }
        last = b->bit;
    }
    if (found < kBreaks && IsDecodeError(trace.run.stop) && trace.run.bit > last) {
        last = trace.run.bit;  // the decode's own error is the next sign
        ++found;
    }
    std::uint64_t spacing = found > 0 ? (last - sign.bit) / static_cast<std::uint64_t>(found) : 0;
    if (found < kBreaks && !IsDecodeError(trace.run.stop)) {
        // The stream ended first: the next break would have come after its end.
        spacing =
            std::max(spacing, (trace.run.bit - sign.bit) / static_cast<std::uint64_t>(found + 1));
    }
    return std::clamp(kSpacings * spacing, minimum, std::max(minimum, kMost));
}

TrustPoint TrustBefore(const Trace& trace, std::uint64_t bit, std::uint64_t marginBits) {
    TrustPoint p;
    if (bit < marginBits) {
        return p;
    }
    const std::uint64_t limit = bit - marginBits;
    // The last symbol starting at or before the limit. Its own bits end after it starts, so
    // the trusted output is what came before it.
    const auto& s = trace.symbols;
    auto it = std::upper_bound(s.begin(), s.end(), limit,
                               [](std::uint64_t b, const Symbol& sym) { return b < sym.bit; });
    if (it != s.begin()) {
        --it;
        p.bit = it->bit;
        p.out = it->out;
    }
    // A stored block that ended before the limit and after that symbol counts whole.
    for (const Block& b : trace.blocks) {
        if (b.type == BlockType::Stored && b.ended && b.endBit <= limit && b.endBit > p.bit) {
            p.bit = b.endBit;
            p.out = b.outEnd;
        }
    }
    return p;
}

}  // namespace flate
