// deflate_recovery_bench: what the deflate recovery costs and achieves, on generated
// LibreOffice-like content and on the content.xml of real documents. Run by hand; ctest
// never runs it. Times are processor time.
//
//   deflate_recovery_bench [--trials N] [--bursts] [--verbose] [--trust-margin BITS]
//                          [--sync-margin BITS] [DOCUMENT.odt | FOLDER]...
//
// --bursts runs only the overwritten runs (the same damage as without it); --verbose tells
// for each of them where the recovery lost what it lost: how far before the damage the
// output stopped being trusted, how far past it decoding fell back into step, and whether
// the gap's length was settled (and the true one). --trust-margin and --sync-margin try
// other margins than the engine's before and after the damage.
//
// For each member it prints: the cost on a sound stream (zlib, the decoder, a recorded
// decode, the whole RecoverMember call) and, for damaged copies made here, the outcome and
// time of each kind of damage, the paragraphs after the damage that come back and the bytes
// that come back false (which must be 0). For each document it first learns the rules its
// encoder keeps from its other deflated members, as the engine would.
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "deflate/damage.h"
#include "deflate/encoder_rules.h"
#include "deflate/recover.h"
#include "tests/deflate_recovery/fixtures.h"

namespace {

using namespace deflatetest;

double Seconds(std::clock_t from) {
    return static_cast<double>(std::clock() - from) / CLOCKS_PER_SEC;
}

// Processor time per call of f, repeated until it adds up to a tenth of a second.
template <typename F>
double PerCall(F&& f) {
    int n = 0;
    const std::clock_t start = std::clock();
    do {
        f();
        ++n;
    } while (Seconds(start) < 0.1);
    return Seconds(start) / n;
}

struct Totals {
    int cases = 0;
    int repaired = 0;
    int partial = 0;
    std::size_t falseBytes = 0;
    double seconds = 0;
    double maxSeconds = 0;
    std::size_t parasAfter = 0;
    std::size_t parasBack = 0;
    std::size_t exact = 0;
    double knownShare = 0;
    std::size_t members = 0;  // members with any false byte
    // Each member's share of paragraphs back, summed, and the members that had paragraphs
    // after the damage: a small document counts as much as a large one.
    double memberShares = 0;
    std::size_t membersScored = 0;

    Totals& operator+=(const Totals& o) {
        cases += o.cases;
        repaired += o.repaired;
        partial += o.partial;
        falseBytes += o.falseBytes;
        seconds += o.seconds;
        maxSeconds = std::max(maxSeconds, o.maxSeconds);
        parasAfter += o.parasAfter;
        parasBack += o.parasBack;
        exact += o.exact;
        knownShare += o.knownShare;
        members += o.falseBytes > 0 ? 1 : o.members;
        if (o.membersScored > 0) {
            memberShares += o.memberShares;
            membersScored += o.membersScored;
        } else if (o.parasAfter > 0) {
            memberShares += static_cast<double>(o.parasBack) / static_cast<double>(o.parasAfter);
            ++membersScored;
        }
        return *this;
    }
};

// Every member's damaged copies together, by kind of damage.
Totals all16, all512, all4k;

void Print(const char* what, const Totals& t) {
    if (t.cases == 0) {
        return;
    }
    std::printf("  %-22s %3d cases: %3d repaired, %3d partial; %.3f s mean, %.3f s max", what,
                t.cases, t.repaired, t.partial, t.seconds / t.cases, t.maxSeconds);
    if (t.parasAfter > 0) {
        std::printf(
            "; paragraphs after the damage back %.1f%% (every byte known %.1f%%), "
            "known share %.1f%%",
            100.0 * static_cast<double>(t.parasBack) / static_cast<double>(t.parasAfter),
            100.0 * static_cast<double>(t.exact) / static_cast<double>(t.parasAfter),
            100.0 * t.knownShare / t.cases);
    }
    std::printf("; false bytes %zu\n", t.falseBytes);
}

std::size_t FirstWrong(const Bytes& damaged, const Bytes& data) {
    const flate::Trace t = flate::DecodeTrace(damaged, std::uint64_t{1} << 28);
    std::size_t i = 0;
    while (i < data.size() && i < t.out.bytes.size() && data[i] == t.out.bytes[i]) {
        ++i;
    }
    return i;
}

bool verbose = false;
bool burstsOnly = false;
flate::RecoverOptions tuned;  // the margins under test; the defaults unless given

// For a damaged run of bytes: where the recovery lost what it lost. The damage's first bit and
// the sound decode tell the true output offset of the damage, and of the sync point.
void Explain(const Sample& s, const Bytes& damaged, std::uint64_t damageBit,
             std::uint64_t damageEndBit, const flate::Recovery& rec) {
    const flate::Trace sound = flate::DecodeTrace(s.packed, std::uint64_t{1} << 28);
    auto outAt = [&](std::uint64_t bit) -> std::int64_t {
        const auto& v = sound.symbols;
        auto it =
            std::lower_bound(v.begin(), v.end(), bit,
                             [](const flate::Symbol& x, std::uint64_t b) { return x.bit < b; });
        if (it == v.end()) {
            return static_cast<std::int64_t>(sound.out.bytes.size());
        }
        return it->bit == bit ? static_cast<std::int64_t>(it->out)
                              : -1 - static_cast<std::int64_t>(it->out);
    };
    const std::int64_t trueOut = -1 - outAt(damageBit + 1);  // first symbol after the damage bit
    const std::size_t wrong = FirstWrong(damaged, s.data);
    std::printf(
        "    damage bits %llu..%llu out ~%lld first wrong out %zu; sign %s at bit %lld; "
        "trusted to %lld (%lld before)",
        static_cast<unsigned long long>(damageBit), static_cast<unsigned long long>(damageEndBit),
        static_cast<long long>(trueOut), wrong, flate::SignName(rec.firstSign),
        rec.damageBit ? static_cast<long long>(*rec.damageBit) : -1LL,
        rec.damageOffset ? static_cast<long long>(*rec.damageOffset) : -1LL,
        rec.damageOffset
            ? static_cast<long long>(trueOut) - static_cast<long long>(*rec.damageOffset)
            : 0LL);
    if (rec.resyncBit) {
        const std::int64_t syncOut = outAt(*rec.resyncBit);
        std::printf("; sync bit %llu (+%lld past damage) out %lld",
                    static_cast<unsigned long long>(*rec.resyncBit),
                    static_cast<long long>(*rec.resyncBit) - static_cast<long long>(damageEndBit),
                    static_cast<long long>(syncOut));
        if (!rec.gaps.empty()) {
            const flate::Gap& g = rec.gaps.front();
            if (g.length) {
                std::printf("; gap settled %llu", static_cast<unsigned long long>(*g.length));
            } else {
                std::printf("; gap unsettled (guess %llu)",
                            static_cast<unsigned long long>(g.guess));
            }
            if (syncOut >= 0 && rec.damageOffset) {
                std::printf(" true >= %lld", static_cast<long long>(syncOut) -
                                                 static_cast<long long>(*rec.damageOffset));
            }
        }
    } else {
        std::printf("; no sync");
    }
    const Comparison c = Compare(rec, s.data);
    const std::size_t after = s.data.size() - std::min(s.data.size(), wrong);
    std::printf(
        "; fragments %zu gaps, unknown %zu, known after %zu of %zu (%.1f%%)\n", rec.gaps.size(),
        c.unknownBytes, c.knownAfter, after,
        after > 0 ? 100.0 * static_cast<double>(c.knownAfter) / static_cast<double>(after) : 0.0);
}

void Run(const char* what, const Sample& s, const Bytes& damaged, unsigned rules, bool paragraphs,
         Totals& t, std::uint64_t damageBit = 0, std::uint64_t damageEndBit = 0) {
    flate::MemberFacts facts;
    facts.crc32 = s.crc;
    facts.size = s.data.size();
    facts.compressedSize = s.packed.size();
    flate::RecoverOptions options = tuned;
    options.rules = rules;
    flate::Budget budget;  // the default: 10 s
    const std::clock_t start = std::clock();
    const flate::Recovery rec = flate::RecoverMember(damaged, facts, options, budget);
    const double took = Seconds(start);
    ++t.cases;
    t.seconds += took;
    t.maxSeconds = std::max(t.maxSeconds, took);
    t.repaired += rec.outcome == flate::Outcome::Repaired && rec.data == s.data;
    t.partial += rec.outcome == flate::Outcome::Partial;
    if (rec.outcome == flate::Outcome::Partial || rec.outcome == flate::Outcome::Repaired) {
        const Comparison c = Compare(rec, s.data);
        t.falseBytes += c.falseBytes;
        if (c.falseBytes > 0) {
            std::printf("    %s: %zu false bytes\n", what, c.falseBytes);
        }
    }
    if (paragraphs && rec.outcome == flate::Outcome::Partial) {
        const ParagraphScore p = ScoreParagraphs(rec, s.data, FirstWrong(damaged, s.data));
        t.parasAfter += p.after;
        t.parasBack += p.back;
        t.knownShare += p.knownShare;
        t.exact += p.exact;
    }
    if (verbose && paragraphs) {
        Explain(s, damaged, damageBit, damageEndBit, rec);
    }
}

void Bench(const Sample& s, unsigned rules, int trials) {
    std::printf("%s: %zu bytes, %zu compressed, rules kept %u\n", s.name.c_str(), s.data.size(),
                s.packed.size(), rules);
    // A sound member: what each step costs.
    const double zlibTime = PerCall([&] { ZlibInflate(s.packed); });
    const double decoderTime = PerCall([&] {
        flate::Output out;
        flate::Inflate(s.packed, flate::Resume{}, out);
    });
    const double traceTime = PerCall([&] { flate::DecodeTrace(s.packed, std::uint64_t{1} << 28); });
    const double recoverTime = PerCall([&] {
        flate::MemberFacts facts;
        facts.crc32 = s.crc;
        facts.size = s.data.size();
        flate::Budget budget;
        flate::RecoverMember(s.packed, facts, {}, budget);
    });
    std::printf(
        "  sound: zlib %.2f ms, decoder %.2f ms, recorded decode %.2f ms, "
        "RecoverMember %.2f ms\n",
        zlibTime * 1e3, decoderTime * 1e3, traceTime * 1e3, recoverTime * 1e3);

    Random rnd(s.packed.size());
    const std::uint64_t bits = s.packed.size() * 8;
    Totals one, two, burst16, burst512, burst4k, textMode;
    for (int i = 0; i < trials; ++i) {
        Bytes d = s.packed;
        FlipBit(d, rnd.Below(bits));
        if (!burstsOnly) {
            Run("one flip", s, d, rules, false, one);
        }

        d = s.packed;
        FlipBit(d, rnd.Below(bits));
        FlipBit(d, rnd.Below(bits));
        if (!burstsOnly) {
            Run("two flips", s, d, rules, false, two);
        }

        d = s.packed;
        std::size_t at = s.packed.size() / 4 + rnd.Below(s.packed.size() / 2);
        for (std::size_t k = 0; k < 16 && at + k < d.size(); ++k) {
            d[at + k] = static_cast<std::uint8_t>(rnd.Next());
        }
        Run("16 bytes overwritten", s, d, rules, true, burst16, at * 8, (at + 16) * 8);

        if (s.packed.size() > 16384) {
            d = s.packed;
            at = s.packed.size() / 4 + rnd.Below(s.packed.size() / 2);
            for (std::size_t k = 0; k < 4096 && at + k < d.size(); ++k) {
                d[at + k] = static_cast<std::uint8_t>(rnd.Next());
            }
            Run("4 KiB overwritten", s, d, rules, true, burst4k, at * 8, (at + 4096) * 8);
        }

        // Long enough to outlast the margin dropped after a sync point, short enough that
        // decoding falls back into step close behind it: where a start inside the damage
        // slips through most easily. Last in the round, so the runs above stay as they were.
        d = s.packed;
        at = s.packed.size() / 4 + rnd.Below(s.packed.size() / 2);
        for (std::size_t k = 0; k < 512 && at + k < d.size(); ++k) {
            d[at + k] = static_cast<std::uint8_t>(rnd.Next());
        }
        Run("512 bytes overwritten", s, d, rules, true, burst512, at * 8, (at + 512) * 8);
    }
    // A text-mode transfer that left genuine CR LF pairs alone: they must be found again.
    Bytes lone;
    for (std::size_t i = 0; i < s.packed.size(); ++i) {
        if (s.packed[i] == 0x0A && (i == 0 || s.packed[i - 1] != 0x0D)) {
            lone.push_back(0x0D);
        }
        lone.push_back(s.packed[i]);
    }
    if (!burstsOnly) {
        Run("text mode", s, lone, rules, false, textMode);
    }
    Print("one flip", one);
    Print("two flips", two);
    Print("16 bytes overwritten", burst16);
    Print("512 bytes overwritten", burst512);
    Print("4 KiB overwritten", burst4k);
    Print("text mode (unix2dos)", textMode);
    all16 += burst16;
    all512 += burst512;
    all4k += burst4k;

    // Hopeless: random bytes with a CRC-32 they cannot have. Stops at the budget.
    Bytes junk(s.packed.size());
    for (auto& b : junk) {
        b = static_cast<std::uint8_t>(rnd.Next());
    }
    if (!burstsOnly) {
        Totals hopeless;
        Run("hopeless", s, junk, rules, false, hopeless);
        std::printf("  hopeless (random bytes): %.2f s\n", hopeless.seconds);
    }
}

void Document(const std::string& path, int trials) {
    const Bytes file = ReadTestFile(path);
    unsigned rules = flate::kAllRules;
    Sample content;
    for (const PackedMember& m : ArchiveMembers(file)) {
        if (m.method != 8) {
            continue;
        }
        if (m.name == "content.xml") {
            content.name = path.substr(path.find_last_of('/') + 1) + " content.xml";
            content.packed = m.packed;
            content.data = ZlibInflate(m.packed);
            content.crc = m.crc;
        } else {
            rules &= flate::RulesKeptBy(m.packed.data(), m.packed.size());
        }
    }
    if (!content.packed.empty() && content.data.size() <= (std::size_t{4} << 20)) {
        Bench(content, rules, trials);
    }
}

// The rules every zlib-written member of the documents keeps, measured.
void RuleCensus(const std::vector<std::string>& documents) {
    std::size_t members = 0, kept = 0;
    for (const std::string& path : documents) {
        for (const PackedMember& m : ArchiveMembers(ReadTestFile(path))) {
            if (m.method != 8) {
                continue;
            }
            ++members;
            const unsigned k = flate::RulesKeptBy(m.packed.data(), m.packed.size());
            kept += k == flate::kAllRules;
            if (k != flate::kAllRules) {
                std::printf("  rules broken: %s %s (kept %u)\n", path.c_str(), m.name.c_str(), k);
            }
        }
    }
    std::printf("rule census: %zu deflated members, %zu keep every rule\n", members, kept);
}

}  // namespace

int main(int argc, char** argv) {
    int trials = 10;
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
            trials = std::atoi(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--bursts") == 0) {
            burstsOnly = true;
            continue;
        }
        if (std::strcmp(argv[i], "--trust-margin") == 0 && i + 1 < argc) {
            tuned.trustMarginBits = std::strtoull(argv[++i], nullptr, 10);
            continue;
        }
        if (std::strcmp(argv[i], "--sync-margin") == 0 && i + 1 < argc) {
            tuned.syncMarginBits = std::strtoull(argv[++i], nullptr, 10);
            continue;
        }
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
            continue;
        }
        struct stat st {};
        if (stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
            if (DIR* d = opendir(argv[i])) {
                while (const dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name.size() > 4 && name.substr(name.size() - 4) == ".odt") {
                        documents.push_back(std::string(argv[i]) + "/" + name);
                    }
                }
                closedir(d);
            }
        } else {
            documents.push_back(argv[i]);
        }
    }
    std::sort(documents.begin(), documents.end());
    Bench(WriterSample(), flate::kAllRules, trials);
    for (const std::string& path : documents) {
        Document(path, trials);
    }
    if (!documents.empty()) {
        RuleCensus(documents);
    }
    std::printf("every member:\n");
    Print("16 bytes overwritten", all16);
    Print("512 bytes overwritten", all512);
    Print("4 KiB overwritten", all4k);
    std::printf("  members with a false byte: %zu (16 bytes), %zu (512 bytes), %zu (4 KiB)\n",
                all16.members, all512.members, all4k.members);
    const auto mean = [](const Totals& t) {
        return t.membersScored > 0 ? 100.0 * t.memberShares / static_cast<double>(t.membersScored)
                                   : 0.0;
    };
    std::printf(
        "  paragraphs after the damage back, mean over members: %.1f%% (16 bytes), %.1f%% "
        "(512 bytes), %.1f%% (4 KiB)\n",
        mean(all16), mean(all512), mean(all4k));
    return 0;
}
