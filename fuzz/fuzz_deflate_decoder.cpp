// The deflate recovery library on arbitrary bits: the decoder from arbitrary start bits, with
// arbitrary tables and windows of known and unknown bytes, and the whole recovery of a member.
//
// One input: an 8-byte header, then the stream.
//   byte 0     what to run (bit 0: record symbols, bit 1: check rules, bit 2: stop at a bit,
//              bit 3: the whole recovery, bit 4: the member is stored, bit 5: text-mode undo)
//   bytes 1-4  the start bit, little-endian (taken modulo the stream's bits + 64)
//   byte 5     the window: 0 none; otherwise its size in KiB (1-32), unknown when bit 7 is set
//   byte 6     where the tables come from: 0 the start is a block header; 1 fixed tables;
//              otherwise the block header at the start bit minus 8 * byte 6
//   byte 7     the output cap in KiB (0: 1 MiB)
//
// After every input: nothing was read out of bounds (the sanitizers watch), the decode ended
// within its caps, every recorded symbol lies within the output and the input, unknown bytes
// are 0 and known-masks have the output's size; a decode from the first bit without a window
// agrees with zlib wherever zlib reaches the end of the stream; a recovery's bytes and masks
// agree and its gaps lie in order within them.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "deflate/encoder_rules.h"
#include "deflate/inflater.h"
#include "deflate/recover.h"
#include "deflate/text_mode.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxInput = 1 << 16;

std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// zlib's output for a raw stream, and whether it reached the end of the last block.
std::vector<std::uint8_t> ZlibInflate(const std::uint8_t* data, std::size_t size, bool& ended,
                                      std::size_t cap) {
    std::vector<std::uint8_t> out;
    ended = false;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) {
        return out;
    }
    std::uint8_t chunk[16384];
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    for (;;) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        const int status = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (status != Z_OK || out.size() > cap) {
            break;
        }
    }
    inflateEnd(&zs);
    return out;
}

void CheckOutput(const flate::Output& out) {
    FUZZ_CHECK(out.known.empty() || out.known.size() == out.bytes.size());
    for (std::size_t i = 0; i < out.known.size(); ++i) {
        FUZZ_CHECK(out.known[i] <= 1);
        FUZZ_CHECK(out.known[i] == 1 || out.bytes[i] == 0);
    }
}

void Decode(const std::uint8_t* header, std::span<const std::uint8_t> stream) {
    const std::uint8_t what = header[0];
    const std::uint64_t bits = static_cast<std::uint64_t>(stream.size()) * 8;
    const std::uint64_t start = Get32(header + 1) % (bits + 64);
    const std::uint64_t cap = header[7] == 0 ? (1u << 20) : header[7] * 1024u;

    flate::Output out;
    if (header[5] != 0) {
        const std::size_t size = std::min<std::size_t>(header[5] & 0x7F, 32) * 1024;
        if ((header[5] & 0x80) != 0) {
            out = flate::Output::UnknownWindow(size);
        } else {
            out.bytes.assign(size, 'a');
        }
    }
    const std::size_t window = out.bytes.size();

    flate::Resume from;
    from.bit = start;
    if (header[6] == 1) {
        from.at = flate::Resume::At::Codes;
        from.tables = flate::FixedTables();
    } else if (header[6] > 1) {
        flate::Block block;
        const std::uint64_t at = start >= header[6] * 8u ? start - header[6] * 8u : 0;
        if (flate::ReadBlockHeader(stream, at, block) == flate::Stop::End && block.tables) {
            from.at = flate::Resume::At::Codes;
            from.tables = block.tables;
            from.finalBlock = block.final;
        }
    }

    std::vector<flate::Symbol> symbols;
    std::vector<flate::Block> blocks;
    flate::RuleChecker checker;
    flate::RunOptions options;
    options.maxOutput = window + cap;
    if ((what & 1) != 0) {
        options.symbols = &symbols;
        options.blocks = &blocks;
    }
    if ((what & 2) != 0) {
        options.rules = &checker;
    }
    if ((what & 4) != 0) {
        options.stopAtBit = start + (Get32(header + 1) >> 8) % (bits + 1);
    }
    flate::RunResult r = flate::Inflate(stream, from, out, options);
    // Going on after a pause or a rule break continues the same output.
    for (int more = 0;
         more < 4 && (r.stop == flate::Stop::StopBit || r.stop == flate::Stop::RuleBreak ||
                      r.stop == flate::Stop::SymbolLimit);
         ++more) {
        options.stopAtBit = UINT64_MAX;
        const std::size_t before = out.bytes.size();
        r = flate::Inflate(stream, r.next, out, options);
        FUZZ_CHECK(out.bytes.size() >= before);
    }
    FUZZ_CHECK(out.bytes.size() <= window + cap);
    CheckOutput(out);
    FUZZ_CHECK(r.bit <= std::max(bits, start));
    std::uint64_t lastBit = 0;
    for (const flate::Symbol& s : symbols) {
        FUZZ_CHECK(s.bit < bits);
        FUZZ_CHECK(s.bit >= lastBit);
        lastBit = s.bit;
        FUZZ_CHECK(std::uint64_t{s.out} + (s.length == 0 ? 0 : s.length) <= out.bytes.size());
        FUZZ_CHECK(s.length <= 258 && s.length != 2);
        FUZZ_CHECK(s.length < 3 || (s.distance >= 1 && s.distance <= s.out));
    }
    for (const flate::Block& b : blocks) {
        FUZZ_CHECK(b.headerBit <= b.dataBit && b.dataBit <= bits);
        FUZZ_CHECK(!b.ended ||
                   (b.dataBit <= b.endBit && b.endBit <= bits && b.outEnd <= out.bytes.size()));
    }

    // From the first bit without a window, the decoder and zlib agree on every whole stream.
    if (start == 0 && window == 0 && from.at == flate::Resume::At::BlockHeader &&
        options.rules == nullptr && (what & 4) == 0) {
        bool zlibEnded = false;
        const std::vector<std::uint8_t> z =
            ZlibInflate(stream.data(), stream.size(), zlibEnded, cap);
        if (zlibEnded && z.size() <= cap) {
            FUZZ_CHECK(r.stop == flate::Stop::End);
            FUZZ_CHECK(out.bytes == z);
        }
        if (r.stop == flate::Stop::End) {
            FUZZ_CHECK(zlibEnded);
        }
    }
}

void Recover(const std::uint8_t* header, std::span<const std::uint8_t> stream) {
    flate::MemberFacts facts;
    facts.deflated = (header[0] & 16) == 0;
    facts.crc32 = Get32(header + 1);
    facts.size = header[7] * 97u;
    facts.compressedSize = stream.size() - header[6] % 8;
    facts.textModeUndone = (header[5] & 1) != 0;
    flate::RecoverOptions options;
    options.maxOutput = 1 << 20;
    if ((header[5] & 2) != 0) {
        options.damageAt = header[5] * 13u;
    }
    // A few milliseconds of processor time: every search must stop at its budget.
    flate::Budget budget(std::chrono::milliseconds(20));
    const flate::Recovery rec = flate::RecoverMember(stream, facts, options, budget);
    FUZZ_CHECK(rec.known.empty() || rec.known.size() == rec.data.size());
    std::uint64_t at = 0;
    for (const flate::Gap& g : rec.gaps) {
        FUZZ_CHECK(g.at >= at && g.at <= rec.data.size());
        at = g.at;
    }
    if (rec.outcome == flate::Outcome::Repaired || rec.outcome == flate::Outcome::Intact) {
        FUZZ_CHECK(rec.known.empty() && rec.gaps.empty());
    }
    if (rec.crcVerified) {
        FUZZ_CHECK(static_cast<std::uint32_t>(crc32(
                       0, rec.data.data(), static_cast<uInt>(rec.data.size()))) == *facts.crc32);
        FUZZ_CHECK(rec.data.size() == *facts.size);
    }
}

void TextMode(std::span<const std::uint8_t> stream) {
    const std::vector<std::uint8_t> whole = flate::RemoveCrBeforeLf(stream);
    flate::CrLfRemover remover;
    std::vector<std::uint8_t> pieces;
    for (std::size_t at = 0; at < stream.size(); at += 3) {
        remover.Feed(stream.subspan(at, std::min<std::size_t>(3, stream.size() - at)), pieces);
    }
    remover.Finish(pieces);
    FUZZ_CHECK(pieces == whole);
    FUZZ_CHECK(whole.size() + remover.Removed() == stream.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader || size > kMaxInput) {
        return 0;
    }
    const std::span<const std::uint8_t> stream(data + kHeader, size - kHeader);
    Decode(data, stream);
    if ((data[0] & 8) != 0 && stream.size() <= 8192) {
        Recover(data, stream);
    }
    if ((data[0] & 32) != 0) {
        TextMode(stream);
    }
    return 0;
}
