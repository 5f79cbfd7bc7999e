#include "deflate/damage.h"

#include <algorithm>
#include <cstdint>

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
    // More than a few bytes after the end: the stream should have gone on. Either the last
    // block's end code was decoded from damage, or its header's last-block flag was. The sign
    // is the end code: garbage that broke no rule on its way there lies just before it, and
    // a block whose header is damaged beyond its flag decodes as garbage that breaks rules.
    // Only a stored block, which nothing checks, is in doubt from its header on.
    constexpr std::uint64_t kTrailingBits = 32;
    if (best.kind == SignKind::None && stop == Stop::End && !trace.blocks.empty() &&
        trace.inputBits > trace.run.bit + 7 + kTrailingBits) {
        const Block& last = trace.blocks.back();
        best.kind = SignKind::EarlyEnd;
        best.bit = last.headerBit;
        best.out = last.outStart;
        if (last.type != BlockType::Stored && !trace.symbols.empty() &&
            trace.symbols.back().length == 0 && trace.symbols.back().bit >= last.dataBit) {
            best.bit = trace.symbols.back().bit;
            best.out = trace.symbols.back().out;
        }
    }
    if (best.kind == SignKind::None && (stop == Stop::InputEnd || stop == Stop::OutputLimit)) {
        best.kind = stop == Stop::InputEnd ? SignKind::InputEnd : SignKind::OutputLimit;
        best.bit = trace.run.bit;
        best.out = trace.out.bytes.size();
        best.stop = stop;
    }
    return best;
}

namespace {

bool NameStart(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool NameChar(std::uint8_t c) {
    return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool Space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Offset of the first byte of `out` from `from` on that well-formed XML cannot have where it
// stands, or SIZE_MAX when there is none. Garbage decoded from damaged bits is made of
// copies of the text before and of literals drawn as the code lengths have them; it breaks
// the syntax of tags, entities and UTF-8 within a few dozen bytes, where the rules the
// encoder keeps can stay silent for thousands. An unknown byte leaves the reader unsure where
// it stands until the next '<', which only ever opens markup.
std::size_t FirstXmlFault(const Output& out, std::size_t from) {
    enum class At : std::uint8_t {
        Unsure,
        Text,
        Entity,
        Open,
        Name,
        InTag,
        AttrName,
        Equals,
        Quote,
        Value,
        ValueEntity,
        ValueEnd,
        EndName,
        EndDone,
        Close,
        Skip
    };
    At at = At::Unsure;
    At entityFrom = At::Text;
    unsigned entityLength = 0;
    std::uint8_t quote = 0;
    unsigned continuation = 0;  // UTF-8 continuation bytes still due
    bool unsureUtf8 = true;     // after an unknown byte, continuation bytes prove nothing
    for (std::size_t i = from; i < out.bytes.size(); ++i) {
        if (!out.IsKnown(i)) {
            at = At::Unsure;
            continuation = 0;
            unsureUtf8 = true;
            continue;
        }
        const std::uint8_t c = out.bytes[i];
        if (c >= 0x80 && c <= 0xBF) {
            if (continuation > 0) {
                --continuation;
            } else if (!unsureUtf8) {
                return i;
            }
            continue;  // inside a character: names and text alike take it
        }
        if (continuation > 0) {
            return i;  // a character cut short
        }
        unsureUtf8 = false;
        if (c >= 0xC2 && c <= 0xDF) {
            continuation = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            continuation = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            continuation = 3;
        } else if (c >= 0x80) {
            return i;  // never a lead byte
        } else if (c < 0x20 && !Space(c)) {
            return i;  // a control character XML does not allow
        }
        switch (at) {
            case At::Unsure:
                // Text or an attribute's value, or inside a tag where '&' has no place at all.
                if (c == '<') {
                    at = At::Open;
                } else if (c == '&') {
                    at = At::Entity;
                    entityFrom = At::Unsure;
                    entityLength = 0;
                }
                break;
            case At::Text:
                if (c == '<') {
                    at = At::Open;
                } else if (c == '&') {
                    at = At::Entity;
                    entityFrom = At::Text;
                    entityLength = 0;
                }
                break;
            case At::Entity:
            case At::ValueEntity:
                if (c == ';' && entityLength > 0) {
                    at = entityFrom;
                } else if ((entityLength == 0 ? NameStart(c) || c == '#' : NameChar(c)) &&
                           ++entityLength <= 12) {
                } else {
                    return i;
                }
                break;
            case At::Open:
                if (c == '/') {
                    at = At::EndName;
                    entityLength = 0;
                } else if (c == '?' || c == '!') {
                    at = At::Skip;
                } else if (NameStart(c)) {
                    at = At::Name;
                } else {
                    return i;
                }
                break;
            case At::Name:
                if (c == '>') {
                    at = At::Text;
                } else if (c == '/') {
                    at = At::Close;
                } else if (Space(c)) {
                    at = At::InTag;
                } else if (!NameChar(c)) {
                    return i;
                }
                break;
            case At::InTag:
                if (c == '>') {
                    at = At::Text;
                } else if (c == '/') {
                    at = At::Close;
                } else if (NameStart(c)) {
                    at = At::AttrName;
                } else if (!Space(c)) {
                    return i;
                }
                break;
            case At::AttrName:
                if (c == '=') {
                    at = At::Quote;
                } else if (Space(c)) {
                    at = At::Equals;
                } else if (!NameChar(c)) {
                    return i;
                }
                break;
            case At::Equals:
                if (c == '=') {
                    at = At::Quote;
                } else if (!Space(c)) {
                    return i;
                }
                break;
            case At::Quote:
                if (c == '"' || c == '\'') {
                    quote = c;
                    at = At::Value;
                } else if (!Space(c)) {
                    return i;
                }
                break;
            case At::Value:
                if (c == quote) {
                    at = At::ValueEnd;
                } else if (c == '<') {
                    return i;
                } else if (c == '&') {
                    at = At::ValueEntity;
                    entityFrom = At::Value;
                    entityLength = 0;
                }
                break;
            case At::ValueEnd:
                if (c == '>') {
                    at = At::Text;
                } else if (c == '/') {
                    at = At::Close;
                } else if (Space(c)) {
                    at = At::InTag;
                } else {
                    return i;
                }
                break;
            case At::EndName:
                if (c == '>' && entityLength > 0) {
                    at = At::Text;
                } else if (Space(c) && entityLength > 0) {
                    at = At::EndDone;
                } else if (entityLength == 0 ? NameStart(c) : NameChar(c)) {
                    ++entityLength;
                } else {
                    return i;
                }
                break;
            case At::EndDone:
                if (c == '>') {
                    at = At::Text;
                } else if (!Space(c)) {
                    return i;
                }
                break;
            case At::Close:
                if (c != '>') {
                    return i;
                }
                at = At::Text;
                break;
            case At::Skip:
                if (c == '>') {
                    at = At::Text;
                }
                break;
        }
    }
    return SIZE_MAX;
}

bool IsXml(const Output& out) {
    static constexpr std::uint8_t kDeclaration[] = {'<', '?', 'x', 'm', 'l'};
    return out.bytes.size() >= sizeof kDeclaration &&
           std::equal(std::begin(kDeclaration), std::end(kDeclaration), out.bytes.begin()) &&
           out.IsKnown(0);
}

std::uint64_t MarginFor(const Trace& trace, const DamageSign& sign, unsigned rules,
                        std::uint64_t minimum, bool xml) {
    // Eight breaks give the spacing; eight spacings leave about one chance in 3,000 that
    // the damage lies farther back. Measured on the real documents' content.xml with runs of
    // 16 bytes to 4 KiB overwritten, the first sign came at most about 400 bits after the
    // damage's first bit, where eight spacings are thousands.
    constexpr int kBreaks = 8;
    constexpr std::uint64_t kSpacings = 8;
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
    // XML faults in the output are signs too, and come far more often than rule breaks.
    std::size_t xmlFrom = sign.out;
    auto nextXmlFault = [&](std::uint64_t after) -> std::optional<std::uint64_t> {
        while (xml && xmlFrom < trace.out.bytes.size()) {
            const std::size_t f = FirstXmlFault(trace.out, xmlFrom);
            if (f == SIZE_MAX) {
                xmlFrom = trace.out.bytes.size();
                break;
            }
            xmlFrom = f + 1;
            const std::size_t k = SymbolWriting(trace, f);
            if (k < s.size() && s[k].bit > after) {
                return s[k].bit;
            }
        }
        return std::nullopt;
    };
    std::uint64_t last = sign.bit;
    std::optional<std::uint64_t> fault = nextXmlFault(last);
    int found = 0;
    for (; found < kBreaks; ++found) {
        const auto b = FirstRuleBreak(trace, rules, next(last));
        if (fault && (!b || *fault < b->bit)) {
            last = *fault;
            fault = nextXmlFault(last);
            continue;
        }
        if (!b) {
            break;
        }
        last = b->bit;
        if (fault && *fault <= last) {
            fault = nextXmlFault(last);
        }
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
    return std::clamp(kSpacings * spacing, minimum, std::max(minimum, kMostMarginBits));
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
