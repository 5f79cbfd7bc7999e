#include "deflate/recover.h"

#include <algorithm>
#include <cstdint>

#include "deflate/crc32_math.h"
#include "deflate/edit_search.h"
#include "deflate/resync.h"
#include "deflate/text_mode.h"

namespace flate {
namespace {

// Output allowed past the recorded size before a decode counts as running away.
constexpr std::uint64_t kSizeSlack = 65536;
// Genuine CR LF pairs looked for in deflated data, one search each.
constexpr std::uint64_t kMaxRestoredCrs = 64;
// Share of the budget left that the search for edits may take; resynchronisation gets the
// rest.
constexpr int kEditShare = 60;
// Garbage decoded from damaged bits breaks the XML syntax within this many bytes, nearly
// always; a broken rule with sound XML this long after it may be no damage.
constexpr std::size_t kSyntaxSoonBytes = 256;

Budget Share(const Budget& budget, int percent) {
    return Budget(std::chrono::milliseconds(budget.Left().count() * percent / 100));
}

bool Matches(const std::vector<std::uint8_t>& out, const MemberFacts& facts) {
    return facts.crc32 && facts.size && out.size() == *facts.size &&
           crc::Crc32(out) == *facts.crc32;
}

void Finish(Recovery& rec) {
    rec.unknownBytes = 0;
    if (!rec.known.empty()) {
        rec.unknownBytes = static_cast<std::uint64_t>(
            std::count(rec.known.begin(), rec.known.end(), std::uint8_t{0}));
        if (rec.unknownBytes == 0) {
            rec.known.clear();
        }
    }
    const std::uint64_t recovered = rec.data.size() - rec.unknownBytes;
    if (rec.outcome == Outcome::Partial || rec.outcome == Outcome::Unreadable) {
        std::uint64_t lost = rec.unknownBytes;
        for (const Gap& g : rec.gaps) {
            lost += g.length ? *g.length : g.guess;
        }
        rec.lostBytes = rec.expectedSize > recovered ? rec.expectedSize - recovered : lost;
    }
}

// Stored data: flips, or a text-mode transfer's lost CRs, undone by the CRC-32.
Recovery RecoverStored(std::vector<std::uint8_t> data, const MemberFacts& facts, Recovery rec,
                       Budget& budget) {
    rec.expectedSize = facts.size.value_or(data.size());
    const bool lostCrs = rec.textModeUndone || facts.textModeUndone;
    if (facts.crc32 && facts.size && lostCrs && data.size() < *facts.size) {
        const std::uint64_t missing = *facts.size - data.size();
        if (RestoreStoredCrs(data, *facts.crc32,
                             static_cast<unsigned>(std::min<std::uint64_t>(missing, 3)), budget)) {
            rec.crsRestored = missing;
        }
    }
    rec.data = std::move(data);
    if (Matches(rec.data, facts)) {
        rec.crcVerified = true;
        rec.outcome =
            rec.textModeUndone || rec.crsRestored > 0 ? Outcome::Repaired : Outcome::Intact;
        return rec;
    }
    if (facts.crc32 && facts.size && rec.data.size() == *facts.size) {
        std::uint64_t bit = 0;
        if (RepairStoredFlip(rec.data, *facts.crc32, &bit)) {
            rec.flippedBits.push_back(bit);
            rec.crcVerified = true;
            rec.outcome = Outcome::Repaired;
            return rec;
        }
    }
    if (!facts.crc32 && (!facts.size || rec.data.size() == *facts.size)) {
        rec.outcome = Outcome::Intact;  // nothing recorded to say otherwise
        return rec;
    }
    if (facts.size && rec.data.size() < *facts.size) {
        // Cut short: what is there is the member's beginning.
        rec.outcome = rec.data.empty() ? Outcome::Unreadable : Outcome::Partial;
        rec.firstSign = SignKind::InputEnd;
        rec.damageOffset = rec.data.size();
        rec.gaps.push_back({rec.data.size(), *facts.size - rec.data.size(), 0});
        Finish(rec);
        return rec;
    }
    // Stored bytes carry no sign of where they are wrong.
    rec.outcome = Outcome::Unverified;
    return rec;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Intact:
            return "intact";
        case Outcome::Repaired:
            return "repaired";
        case Outcome::Partial:
            return "partial";
        case Outcome::Unverified:
            return "unverified";
        case Outcome::Unreadable:
            return "unreadable";
    }
    return "?";
}

Recovery RecoverMember(std::span<const std::uint8_t> bytes, const MemberFacts& facts,
                       const RecoverOptions& options, Budget& budget) {
    Recovery rec;
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());

    // 1. A text-mode transfer: the data runs longer than recorded by no more than its CR LF
    // pairs, with no LF alone.
    if (facts.compressedSize && data.size() > *facts.compressedSize) {
        const CrLfExcess fit = FitCrLfExcess(data, *facts.compressedSize);
        if (fit.fits) {
            std::vector<std::uint8_t> plain = RemoveCrBeforeLf(data);
            rec.crsRemoved = data.size() - plain.size();
            rec.textModeUndone = true;
            data = std::move(plain);
        }
    }
    if (!facts.deflated) {
        return RecoverStored(std::move(data), facts, std::move(rec), budget);
    }

    std::uint64_t cap = options.maxOutput;
    if (facts.size) {
        cap = std::min(cap, *facts.size + kSizeSlack);
    }
    const bool checkable = facts.crc32 && facts.size;
    if (checkable && facts.compressedSize && data.size() < *facts.compressedSize &&
        (rec.textModeUndone || facts.textModeUndone)) {
        // Genuine CR LF pairs lost their CR with the transfer's: put each back before the LF
        // where decoding goes wrong.
        const std::uint64_t missing = *facts.compressedSize - data.size();
        EditSearchOptions search;
        search.kind = Edit::Kind::InsertByte;
        search.maxEdits = static_cast<unsigned>(std::min(missing, kMaxRestoredCrs));
        search.rules = options.rules;
        search.maxOutput = cap;
        search.branches = 1;
        Budget share = Share(budget, kEditShare);
        const EditSearchResult found = SearchEdits(data, *facts.crc32, *facts.size, search, share);
        rec.budgetSpent = found.budgetSpent;
        if (found.repaired) {
            rec.crsRestored = found.edits.size();
            rec.data = found.out.bytes;
            rec.outcome = Outcome::Repaired;
            rec.crcVerified = true;
            rec.expectedSize = *facts.size;
            return rec;
        }
    }

    Trace trace = DecodeTrace(data, cap);
    rec.expectedSize = facts.size.value_or(trace.out.bytes.size());
    if (trace.run.stop == Stop::End && Matches(trace.out.bytes, facts)) {
        rec.data = std::move(trace.out.bytes);
        rec.crcVerified = true;
        rec.outcome = rec.textModeUndone ? Outcome::Repaired : Outcome::Intact;
        return rec;
    }
    DamageSign sign = FirstSign(trace, options.rules, options.damageAt);
    if (sign.kind == SignKind::None && trace.run.stop == Stop::End && facts.size &&
        trace.out.bytes.size() != *facts.size && ShowsDamageSoon(options.rules)) {
        // Damage that had no time to show itself before the end: it lies shortly before it.
        // Under rules that damage seldom breaks it can lie anywhere: the output stays
        // unverified below.
        sign.kind = SignKind::WrongSize;
        sign.bit = trace.run.bit;
        sign.out = trace.out.bytes.size();
    }
    // In XML, the first byte that breaks its syntax is a sign as good as the caller's, once
    // the stream shows damage of its own. A stream that decodes to its end at the recorded
    // length, keeping every rule, holds no damaged bits the margin could measure: a wrong
    // byte in it was already there, or hit the data before it was compressed, and the XML
    // layer cuts the part at that byte.
    const bool xml = IsXml(trace.out);
    if (xml && sign.kind != SignKind::None) {
        const std::size_t fault = FirstXmlFault(trace.out, 0);
        if (fault != SIZE_MAX && fault < sign.out) {
            sign = FirstSign(trace, options.rules, fault);
        }
    }
    if (!checkable && trace.run.stop == Stop::End && sign.kind == SignKind::None &&
        (!facts.size || trace.out.bytes.size() == *facts.size) &&
        (!facts.crc32 || crc::Crc32(trace.out.bytes) == *facts.crc32)) {
        // Nothing recorded contradicts it, and the stream shows no damage.
        rec.data = std::move(trace.out.bytes);
        rec.outcome = rec.textModeUndone ? Outcome::Repaired : Outcome::Intact;
        return rec;
    }

    // 2. Flipped bits, when the CRC-32 and size can confirm a repair. A member whose data is
    // shorter than recorded is cut short, which no flip mends.
    const bool cut = facts.compressedSize && data.size() < *facts.compressedSize;
    if (checkable && options.maxFlips > 0 && !cut) {
        EditSearchOptions search;
        search.kind = Edit::Kind::FlipBit;
        search.maxEdits = options.maxFlips;
        search.rules = options.rules;
        search.maxOutput = cap;
        search.callerOffset = options.damageAt;
        Budget share = Share(budget, kEditShare);
        std::vector<std::uint8_t> work = data;
        EditSearchResult found = SearchEdits(work, *facts.crc32, *facts.size, search, share);
        rec.budgetSpent = found.budgetSpent;
        if (found.repaired) {
            for (const Edit& e : found.edits) {
                rec.flippedBits.push_back(e.at);
            }
            std::sort(rec.flippedBits.begin(), rec.flippedBits.end());
            rec.data = std::move(found.out.bytes);
            rec.outcome = Outcome::Repaired;
            rec.crcVerified = true;
            return rec;
        }
    }

    // 3. Locate the damage and recover what follows it. Under rules that damage seldom
    // breaks, garbage decodes silently for thousands of symbols before a stop or a break
    // shows: no margin before such a sign is known to be enough, so nothing is vouched for.
    // Data that ran out before its last block ended is a cut member's beginning, sound to its
    // last symbol, unless the data is as long as recorded: then damage made it end early.
    const bool cutShort = sign.kind == SignKind::InputEnd &&
                          !(facts.compressedSize && data.size() >= *facts.compressedSize);
    const bool unlocated =
        !ShowsDamageSoon(options.rules) &&
        (sign.kind == SignKind::DecodeError || sign.kind == SignKind::RuleBreak ||
         sign.kind == SignKind::EarlyEnd || (sign.kind == SignKind::InputEnd && !cutShort));
    if (sign.kind == SignKind::None || sign.kind == SignKind::OutputLimit || unlocated) {
        // Decoded to the end (or past the recorded size, or to a stop that does not say where
        // it went wrong) with no sign where it went wrong.
        rec.data = std::move(trace.out.bytes);
        if (facts.size && rec.data.size() > *facts.size) {
            rec.data.resize(*facts.size);
        }
        rec.outcome = Outcome::Unverified;
        return rec;
    }
    rec.firstSign = sign.kind;
    rec.damageBit = sign.bit;
    // In XML, under rules that show damage soon, the first sign came at most about 500 bits
    // after the damage's first bit on real documents, and trustMarginBits is enough. The
    // spacing of the signs that follow (MarginFor) is for the other cases: in XML it gave a
    // margin of thousands of bits wherever little of the member follows the damage (the
    // signs after it are then sparse), in a small member often back to its first byte.
    const std::uint64_t margin =
        xml && ShowsDamageSoon(options.rules)
            ? options.trustMarginBits
            : MarginFor(trace, sign, options.rules, options.trustMarginBits, xml);
    const TrustPoint trust = cutShort ? TrustPoint{trace.run.bit, trace.out.bytes.size()}
                                      : TrustBefore(trace, sign.bit, margin);
    rec.damageOffset = trust.out;
    rec.data.assign(trace.out.bytes.begin(),
                    trace.out.bytes.begin() + static_cast<std::ptrdiff_t>(trust.out));
    if (options.resynchronise && !cutShort) {
        ResyncOptions ro;
        ro.rules = options.rules;
        ro.marginBits = options.syncMarginBits;
        // In XML, damage that breaks a rule makes garbage that breaks the syntax soon after.
        // A broken rule with well-formed text after it may be the encoder's own (one that
        // keeps the rule in every other member can still break it in this one): the damage
        // may then lie farther on, and the search from the sign may find a point before it.
        // The full margin is dropped after that point then, so that a short stretch of damage
        // that showed nothing goes with it.
        if (xml && sign.kind == SignKind::RuleBreak) {
            const std::size_t fault = FirstXmlFault(trace.out, sign.out);
            if (fault == SIZE_MAX || fault - sign.out > kSyntaxSoonBytes) {
                ro.marginBits = std::max(ro.marginBits, ro.longMarginBits);
            }
        }
        ro.trustMarginBits = options.trustMarginBits;
        ro.maxOutput = cap;
        const ResyncResult found =
            Resynchronise(data, trace, sign.bit, trust, facts.size, ro, budget);
        rec.budgetSpent = rec.budgetSpent || found.budgetSpent;
        if (found.trust) {
            rec.damageOffset = found.trust->out;
            rec.data.resize(found.trust->out);
        }
        rec.known.assign(rec.data.size(), 1);
        for (const Fragment& f : found.fragments) {
            if (!rec.resyncBit) {
                rec.resyncBit = f.syncBit;
            }
            rec.gaps.push_back({rec.data.size(), f.gapLength, f.gapGuess});
            if (!f.likely.empty() && rec.likely.empty()) {
                rec.likely = f.likely;
                rec.likelyFrom = rec.data.size();
            }
            if (!f.origin.empty() && rec.origin.empty()) {
                rec.origin = f.origin;
                rec.originFrom = rec.data.size();
            }
            rec.data.insert(rec.data.end(), f.out.bytes.begin(), f.out.bytes.end());
            if (f.out.known.empty()) {
                rec.known.resize(rec.data.size(), 1);
            } else {
                rec.known.insert(rec.known.end(), f.out.known.begin(), f.out.known.end());
            }
        }
        if (!found.reachedEnd || found.fragments.empty()) {
            // Whatever follows the last recovered byte is missing too; its length is known
            // only when everything before it has its place.
            std::uint64_t placed = rec.damageOffset.value_or(trust.out);
            bool settled = true;
            for (const Fragment& f : found.fragments) {
                settled = settled && f.gapLength.has_value();
                placed += f.gapLength.value_or(0) + f.out.bytes.size();
            }
            const std::uint64_t rest =
                settled && rec.expectedSize > placed ? rec.expectedSize - placed : 0;
            rec.gaps.push_back({rec.data.size(), std::nullopt, rest});
        }
    } else if (facts.size && *facts.size > trust.out) {
        rec.gaps.push_back({rec.data.size(), *facts.size - trust.out, 0});
    }
    rec.outcome = rec.data.empty() ? Outcome::Unreadable : Outcome::Partial;
    Finish(rec);
    return rec;
}

}  // namespace flate
