/*
 * Decodes raw deflate bits starting at any bit position: a block header, the middle of stored
 * data, or the codes of a block whose tables are already known. Output is appended to an Output
 * whose bytes also serve as the match window. A BitReader feeds every step. ReadHeader parses
 * block headers, building dynamic tables through ReadDynamicTables and BuildTableImpl. Inflate
 * cycles through three states (header, stored copy, code symbols) that start from a Resume, and
 * each pause writes that state back into RunResult::next so a later call can continue from the
 * same point. Optional block and symbol recordings, together with BlockAt and ResumeAtSymbol, let
 * a caller restart at any recorded symbol.
 */
#include "deflate/inflater.h"

#include <algorithm>
#include <cstring>

#include "deflate/deflate_tables.h"
#include "deflate/encoder_rules.h"

namespace flate {
namespace {

using format::kCodeLengthOrder;
using format::kDistBase;
using format::kDistExtra;
using format::kLengthBase;
using format::kLengthExtra;

// Bits come least significant first. The buffer holds up to 64 bits; bits above `count_` are
// always zero, so a peek near the end of the input sees zero padding, never foreign memory.
class BitReader {
public:
    // Positions the reader at an arbitrary bit, which need not be byte aligned.
    BitReader(std::span<const std::uint8_t> input, std::uint64_t bit)
        : data_(input.data()), size_(input.size()) {
        Seek(bit);
    }

    // Bits consumed so far are the whole bytes loaded minus those still buffered; e.g. next_ = 3
    // and count_ = 10 give bit 14.
    std::uint64_t Pos() const { return static_cast<std::uint64_t>(next_) * 8 - count_; }
    unsigned Available() const { return count_; }

    void Refill() {
        // Loads whole bytes while at least 8 free bits remain, so the buffer ends with 57 to 64
        // bits unless the input runs out; shifting by count_ (at most 56) stacks each byte above
        // the bits already held.
        while (count_ <= 56 && next_ < size_) {
            buf_ |= static_cast<std::uint64_t>(data_[next_++]) << count_;
            count_ += 8;
        }
    }
    // Callers pass at most 32; when n exceeds count_, the zero bits above count_ fill the result.
    std::uint32_t Peek(unsigned n) const {
        return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
    }
    void Drop(unsigned n) {
        buf_ >>= n;
        count_ -= n;
    }
    // n <= 32; false (nothing consumed) when the input ends first.
    bool Read(unsigned n, std::uint32_t& value) {
        // Refills only when short, so a read of bits already buffered touches no input memory.
        if (count_ < n) {
            Refill();
            if (count_ < n) {
                return false;
            }
        }
        value = Peek(n);
        Drop(n);
        return true;
    }
    // The caller makes sure bit <= size * 8.
    void Seek(std::uint64_t bit) {
        buf_ = 0;
        count_ = 0;
        // Loads from the byte holding the bit and then discards its lower bit % 8 bits; e.g. bit
        // 13 loads from byte 1 and drops 5 bits.
        next_ = static_cast<std::size_t>(bit / 8);
        Refill();
        Drop(static_cast<unsigned>(bit % 8));
    }
    // Since Pos() = next_ * 8 - count_, count_ % 8 is exactly the unread rest of the current byte.
    void AlignToByte() { Drop(count_ % 8); }

    // Decodes one symbol of the table: its value, or -1 when no code matches, -2 when the
    // input ends inside the code.
    int Decode(const HuffmanTable& table) {
        // 15 bits cover the longest deflate code, so one lookup never needs a second refill.
        if (count_ < 15) {
            Refill();
        }
        // When fewer than table.bits real bits remain, the zero padding above count_ completes the
        // index.
        const std::uint16_t entry = table.entries[Peek(table.bits)];
        const unsigned length = entry & 15u;
        if (length == 0) {
            // An empty entry seen with too few real bits may be a code cut off by the end of
            // input, so it reports -2 rather than -1.
            return count_ < table.bits ? -2 : -1;
        }
        // A matching entry can still depend on padding bits; a code longer than the real bits is
        // reported as cut off.
        if (length > count_) {
            return -2;
        }
        Drop(length);
        return entry >> 4;
    }

    const std::uint8_t* data_;
    std::size_t size_;

private:
    std::size_t next_ = 0;
    std::uint64_t buf_ = 0;
    // Valid bits in buf_, at most 64.
    unsigned count_ = 0;
};

// Copies length bytes from distance bytes back; the source may overlap the copy.
inline void CopyMatch(std::uint8_t* to, unsigned distance, unsigned length) {
    // Inflate has already checked that distance does not exceed the bytes written before `to`.
    const std::uint8_t* from = to - distance;
    if (distance >= length) {
        std::memcpy(to, from, length);
    } else {
        // With overlap, the byte loop reads bytes it has just written, which repeats the last
        // `distance` bytes; e.g. distance 1 and length 4 after "a" give "aaaa". memcpy may not be
        // used on overlapping ranges.
        for (unsigned k = 0; k < length; ++k) {
            to[k] = from[k];
        }
    }
}

// Reverses the low `length` bits, e.g. code 0b110 with length 3 gives 0b011; canonical codes are
// defined most significant bit first, while the table is indexed by input bits that arrive lowest
// first.
unsigned Reverse(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

bool BuildTableImpl(std::span<const std::uint8_t> lengths, HuffmanTable& table, bool allowSingle) {
    unsigned count[16] = {};
    for (const std::uint8_t l : lengths) {
        if (l > 15) {
            return false;
        }
        ++count[l];
    }
    // Length 0 marks an unused symbol, which must count neither toward the code space nor toward
    // the first code values.
    count[0] = 0;
    unsigned max = 15;
    while (max >= 1 && count[max] == 0) {
        --max;
    }
    // No symbol has a code. With allowSingle, a two-entry table of zeros makes every lookup fail;
    // otherwise the lengths are refused.
    if (max == 0) {
        if (!allowSingle) {
            return false;
        }
        table.bits = 1;
        table.entries.assign(2, 0);
        return true;
    }
    // left counts unused codes at each length: it doubles per length and loses the codes used
    // there, and going negative means more codes than bit patterns. For lengths {2,1,3,3}: 2-1=1,
    // 2-1=1, 2-2=0, so the code is complete.
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) {
            return false;  // over-subscribed
        }
    }
    // Unused code space is accepted only for a lone code of length 1 under allowSingle; the other
    // table entry stays 0, a failing lookup.
    if (left > 0 && (!allowSingle || max != 1)) {
        return false;  // incomplete
    }
    unsigned next[16] = {};
    unsigned code = 0;
    // Computes the first code of each length; for {2,1,3,3}, next[1]=0, next[2]=2, next[3]=6, so
    // symbol 1 gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
    for (unsigned len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    table.bits = max;
    table.entries.assign(std::size_t{1} << max, 0);
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
        const unsigned len = lengths[sym];
        if (len == 0) {
            continue;
        }
        const unsigned rev = Reverse(next[len]++, len);
        // The symbol sits above the 4 length bits; symbols up to 287 and lengths up to 15 both fit
        // in 16 bits.
        const auto entry = static_cast<std::uint16_t>((sym << 4) | len);
        // A code shorter than max fills every index whose low len bits equal it, stepping by
        // 2^len; in the example, symbol 1 (code 0, length 1) fills entries 0, 2, 4 and 6 of 8.
        for (std::size_t k = rev; k < table.entries.size(); k += std::size_t{1} << len) {
            table.entries[k] = entry;
        }
    }
    return true;
}

// Returns End once both alphabets' lengths have been read and their tables built.
Stop ReadDynamicTables(BitReader& br, Tables& tables) {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!br.Read(5, hlit) || !br.Read(5, hdist) || !br.Read(4, hclen)) {
        return Stop::InputEnd;
    }
    const unsigned nlit = hlit + 257, ndist = hdist + 1, ncl = hclen + 4;
    // The 5-bit fields could give 288 and 32; counts above 286 and 30 are refused.
    if (nlit > 286 || ndist > 30) {
        return Stop::BadTables;
    }
    std::uint8_t clLengths[19] = {};
    for (unsigned i = 0; i < ncl; ++i) {
        std::uint32_t v = 0;
        if (!br.Read(3, v)) {
            return Stop::InputEnd;
        }
        // Lengths arrive in kCodeLengthOrder; symbols not sent keep length 0.
        clLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
    }
    HuffmanTable cl;
    // Without allowSingle, the code-length code must be complete: an empty code or a lone length-1
    // code is refused.
    if (!BuildTableImpl(clLengths, cl, false)) {
        return Stop::BadTables;
    }
    std::uint8_t lengths[286 + 30] = {};
    unsigned i = 0;
    // Literal/length and distance lengths are decoded as one sequence, so a repeat may run from
    // one alphabet into the other.
    while (i < nlit + ndist) {
        const int sym = br.Decode(cl);
        if (sym < 0) {
            return sym == -2 ? Stop::InputEnd : Stop::BadTables;
        }
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        std::uint32_t extra = 0;
        unsigned repeat = 0;
        std::uint8_t value = 0;
        // Symbol 16 repeats the previous length 3 to 6 times and has nothing to repeat at i == 0;
        // 17 gives 3 to 10 zeros and 18 gives 11 to 138, since value stays 0.
        if (sym == 16) {
            if (i == 0) {
                return Stop::BadTables;
            }
            if (!br.Read(2, extra)) {
                return Stop::InputEnd;
            }
            repeat = 3 + extra;
            value = lengths[i - 1];
        } else if (sym == 17) {
            if (!br.Read(3, extra)) {
                return Stop::InputEnd;
            }
            repeat = 3 + extra;
        } else {
            if (!br.Read(7, extra)) {
                return Stop::InputEnd;
            }
            repeat = 11 + extra;
        }
        // A repeat that runs past the total count is refused, not clipped.
        if (i + repeat > nlit + ndist) {
            return Stop::BadTables;
        }
        std::fill_n(lengths + i, repeat, value);
        i += repeat;
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) {
        return Stop::BadTables;  // a block without an end code
    }
    tables.litlenLengths.assign(lengths, lengths + nlit);
    tables.distLengths.assign(lengths + nlit, lengths + nlit + ndist);
    // allowSingle lets an empty distance code through; any lookup into it later fails as BadCode
    // or InputEnd.
    if (!BuildTableImpl(tables.litlenLengths, tables.litlen, true) ||
        !BuildTableImpl(tables.distLengths, tables.dist, true)) {
        return Stop::BadTables;
    }
    return Stop::End;
}

Stop ReadHeader(BitReader& br, Block& block) {
    // Set before reading, so the header's bit is recorded even on failure; dataBit is only set on
    // success.
    block.headerBit = br.Pos();
    std::uint32_t final = 0, type = 0;
    if (!br.Read(1, final) || !br.Read(2, type)) {
        return Stop::InputEnd;
    }
    block.final = final != 0;
    // Cleared so that a reused Block never keeps an earlier block's tables or length.
    block.tables.reset();
    block.storedLength = 0;
    switch (type) {
        case 0: {
            // The rest of the current byte is skipped before LEN and NLEN.
            br.AlignToByte();
            std::uint32_t len = 0, nlen = 0;
            if (!br.Read(16, len) || !br.Read(16, nlen)) {
                return Stop::InputEnd;
            }
            // NLEN must be the 16-bit ones' complement of LEN.
            if ((len ^ 0xFFFFu) != nlen) {
                return Stop::BadStoredLength;
            }
            block.type = BlockType::Stored;
            block.storedLength = len;
            break;
        }
        case 1:
            block.type = BlockType::Fixed;
            block.tables = FixedTables();
            break;
        case 2: {
            // Built in a fresh object, so tables shared with earlier blocks are never changed; on
            // failure it is simply discarded.
            auto tables = std::make_shared<Tables>();
            const Stop s = ReadDynamicTables(br, *tables);
            if (s != Stop::End) {
                return s;
            }
            block.type = BlockType::Dynamic;
            block.tables = std::move(tables);
            break;
        }
        default:
            return Stop::BadBlockType;
    }
    block.dataBit = br.Pos();
    return Stop::End;
}

}  // namespace

std::shared_ptr<const Tables> FixedTables() {
    // A function-local static is initialised once, on first use, and every call returns the same
    // object. Lengths: symbols 0-143 get 8, 144-255 get 9, 256-279 get 7 and 280-287 get 8; 32
    // distance codes get 5. Symbols 286, 287 and distances 30, 31 therefore decode, and Inflate
    // rejects them as BadCode.
    static const std::shared_ptr<const Tables> fixed = [] {
        auto t = std::make_shared<Tables>();
        t->litlenLengths.assign(288, 8);
        std::fill(t->litlenLengths.begin() + 144, t->litlenLengths.begin() + 256, 9);
        std::fill(t->litlenLengths.begin() + 256, t->litlenLengths.begin() + 280, 7);
        t->distLengths.assign(32, 5);
        BuildTableImpl(t->litlenLengths, t->litlen, true);
        BuildTableImpl(t->distLengths, t->dist, true);
        return std::shared_ptr<const Tables>(std::move(t));
    }();
    return fixed;
}

bool BuildTable(std::span<const std::uint8_t> lengths, HuffmanTable& table) {
    return BuildTableImpl(lengths, table, true);
}

// Stops from limits, requests, rule breaks or the end of input say nothing against the bits
// decoded so far.
bool IsDecodeError(Stop stop) {
    switch (stop) {
        case Stop::BadBlockType:
        case Stop::BadStoredLength:
        case Stop::BadTables:
        case Stop::BadCode:
        case Stop::BadDistance:
            return true;
        default:
            return false;
    }
}

const char* StopName(Stop stop) {
    switch (stop) {
        case Stop::End:
            return "end";
        case Stop::InputEnd:
            return "input end";
        case Stop::BadBlockType:
            return "bad block type";
        case Stop::BadStoredLength:
            return "bad stored length";
        case Stop::BadTables:
            return "bad tables";
        case Stop::BadCode:
            return "bad code";
        case Stop::BadDistance:
            return "bad distance";
        case Stop::RuleBreak:
            return "rule break";
        case Stop::OutputLimit:
            return "output limit";
        case Stop::SymbolLimit:
            return "symbol limit";
        case Stop::StopBit:
            return "stop bit";
        case Stop::BlockEnd:
            return "block end";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

Output Output::UnknownWindow(std::size_t n) {
    Output w;
    // The all-zero mask turns on unknown tracking in Inflate for this output.
    w.bytes.assign(n, 0);
    w.known.assign(n, 0);
    return w;
}

// Only shrinks; each vector is cut separately because known may be empty.
void Output::Truncate(std::size_t n) {
    if (bytes.size() > n) {
        bytes.resize(n);
    }
    if (known.size() > n) {
        known.resize(n);
    }
}

Stop ReadBlockHeader(std::span<const std::uint8_t> input, std::uint64_t bit, Block& block) {
    // Keeps the BitReader::Seek precondition.
    if (bit > static_cast<std::uint64_t>(input.size()) * 8) {
        return Stop::InputEnd;
    }
    BitReader br(input, bit);
    return ReadHeader(br, block);
}

std::size_t BlockAt(const std::vector<Block>& blocks, std::uint64_t bit) {
    // upper_bound finds the first block whose header starts after `bit`; the block before it is
    // the answer. With headers at 0, 1000 and 5000 and bit 1200, the iterator lands on index 2 and
    // the result is 1.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), bit,
                               [](std::uint64_t b, const Block& k) { return b < k.headerBit; });
    if (it == blocks.begin()) {
        return blocks.size();
    }
    return static_cast<std::size_t>(it - blocks.begin()) - 1;
}

Resume ResumeAtSymbol(const std::vector<Block>& blocks, const Symbol& symbol) {
    Resume r;
    r.bit = symbol.bit;
    const std::size_t b = BlockAt(blocks, symbol.bit);
    // Without a containing block, r stays At::BlockHeader without tables, so decoding would treat
    // the symbol's bit as a header.
    if (b < blocks.size()) {
        r.at = Resume::At::Codes;
        r.tables = blocks[b].tables;
        r.finalBlock = blocks[b].final;
    }
    return r;
}

RunResult Inflate(std::span<const std::uint8_t> input, const Resume& from, Output& out,
                  const RunOptions& options) {
    RunResult result;
    if (from.bit > static_cast<std::uint64_t>(input.size()) * 8) {
        result.stop = Stop::InputEnd;
        result.bit = from.bit;
        return result;
    }
    BitReader br(input, from.bit);

    // Tracking is on only when a mask exists; if the mask is shorter than the bytes, it is padded
    // with 1, so the extra bytes count as known.
    const bool track = !out.known.empty();
    if (track && out.known.size() != out.bytes.size()) {
        out.known.resize(out.bytes.size(), 1);
    }
    std::size_t n = out.bytes.size();
    // The clamp keeps every output offset within the 32-bit `out` field of Symbol.
    const std::uint64_t cap = std::min<std::uint64_t>(options.maxOutput, 0xFFFFFFFFu);
    // The vectors always hold exactly n bytes; capacity grows geometrically, so a short run
    // on top of a long window costs nothing for the window.
    auto room = [&](std::size_t need) {
        if (out.bytes.capacity() < need) {
            const std::size_t grown =
                std::max<std::size_t>(need, std::max<std::size_t>(out.bytes.capacity() * 2, 65536));
            out.bytes.reserve(grown);
            if (track) {
                out.known.reserve(grown);
            }
        }
        out.bytes.resize(need);
        if (track) {
            out.known.resize(need);
        }
    };
    RuleChecker* rules = options.rules;

    // The decoding state copied from the Resume; pause saves it back into result.next.
    Resume::At at = from.at;
    bool finalBlock = from.finalBlock;
    std::shared_ptr<const Tables> tables = from.tables;
    std::uint32_t storedLeft = from.storedLeft;
    // Stays SIZE_MAX when the run starts inside a block, so endBlock never touches blocks recorded
    // by earlier runs.
    std::size_t blockIndex = SIZE_MAX;  // in options.blocks, of the block under way

    // finish alone leaves result.next at its default, so errors and End give no resume point.
    auto finish = [&](Stop stop, std::uint64_t bit) {
        result.stop = stop;
        result.bit = bit;
        out.bytes.resize(n);
        if (track) {
            out.known.resize(n);
        }
        return result;
    };
    // Tables are kept only for Codes and storedLeft only for Stored, since the other states ignore
    // them.
    auto pause = [&](Stop stop, std::uint64_t bit, Resume::At where) {
        result.next.bit = bit;
        result.next.at = where;
        result.next.finalBlock = finalBlock;
        result.next.tables = where == Resume::At::Codes ? tables : nullptr;
        result.next.storedLeft = where == Resume::At::Stored ? storedLeft : 0;
        return finish(stop, bit);
    };
    auto endBlock = [&](std::uint64_t bit) {
        if (options.blocks != nullptr && blockIndex < options.blocks->size()) {
            Block& b = (*options.blocks)[blockIndex];
            b.ended = true;
            b.endBit = bit;
            b.outEnd = n;
        }
    };

    // A Codes resume cannot decode without tables.
    if (at == Resume::At::Codes && tables == nullptr) {
        return finish(Stop::BadTables, from.bit);
    }

    for (;;) {
        if (at == Resume::At::BlockHeader) {
            const std::uint64_t headerBit = br.Pos();
            // Checked before reading, so a header starting at stopAtBit is left for the next run.
            if (headerBit >= options.stopAtBit) {
                return pause(Stop::StopBit, headerBit, at);
            }
            Block block;
            const Stop s = ReadHeader(br, block);
            if (s != Stop::End) {
                return finish(s, headerBit);
            }
            block.outStart = n;
            if (rules != nullptr && block.type == BlockType::Stored && block.storedLength == 0) {
                rules->Flush(n);  // zlib's sync or full flush
            }
            finalBlock = block.final;
            tables = block.tables;
            storedLeft = block.storedLength;
            at = block.type == BlockType::Stored ? Resume::At::Stored : Resume::At::Codes;
            if (options.blocks != nullptr) {
                options.blocks->push_back(std::move(block));
                blockIndex = options.blocks->size() - 1;
            }
            continue;
        }

        if (at == Resume::At::Stored) {
            br.AlignToByte();
            std::size_t pos = static_cast<std::size_t>(br.Pos() / 8);
            // Copies as much as both the block and the input allow; e.g. storedLeft 1000 with 300
            // input bytes left copies 300 and then stops with InputEnd.
            std::size_t take = std::min<std::size_t>(storedLeft, input.size() - pos);
            bool capped = false;
            if (n + take > cap) {
                take = static_cast<std::size_t>(cap - n);
                capped = true;
            }
            room(n + take);
            if (take > 0) {
                std::memcpy(out.bytes.data() + n, input.data() + pos, take);
                if (track) {
                    std::memset(out.known.data() + n, 1, take);
                }
            }
            n += take;
            pos += take;
            storedLeft -= static_cast<std::uint32_t>(take);
            // The memcpy bypassed the reader, so it is moved past the copied bytes.
            br.Seek(static_cast<std::uint64_t>(pos) * 8);
            // Pausing keeps storedLeft, so the next run continues the same copy.
            if (capped && storedLeft > 0) {
                return pause(Stop::OutputLimit, br.Pos(), at);
            }
            if (storedLeft > 0) {
                return finish(Stop::InputEnd, br.Pos());
            }
            endBlock(br.Pos());
            if (finalBlock) {
                return finish(Stop::End, br.Pos());
            }
            at = Resume::At::BlockHeader;
            // Pauses before the next header instead of reading it.
            if (options.stopAtBlockEnd) {
                return pause(Stop::BlockEnd, br.Pos(), at);
            }
            continue;
        }

        // Codes of a fixed or dynamic block: the hot loop.
        const HuffmanTable& litlen = tables->litlen;
        const HuffmanTable& dist = tables->dist;
        for (;;) {
            const std::uint64_t symBit = br.Pos();
            // Checking before decoding makes every pause land on a symbol boundary.
            if (symBit >= options.stopAtBit) {
                return pause(Stop::StopBit, symBit, at);
            }
            if (result.symbols >= options.maxSymbols) {
                return pause(Stop::SymbolLimit, symBit, at);
            }
            br.Refill();
            const int sym = br.Decode(litlen);
            if (sym < 0) {
                return finish(sym == -2 ? Stop::InputEnd : Stop::BadCode, symBit);
            }
            if (sym < 256) {
                // Pausing at symBit with n unchanged means the next run decodes this literal
                // again.
                if (n + 1 > cap) {
                    return pause(Stop::OutputLimit, symBit, at);
                }
                room(n + 1);
                out.bytes[n] = static_cast<std::uint8_t>(sym);
                if (track) {
                    out.known[n] = 1;
                }
                if (options.symbols != nullptr && symBit >= options.recordFromBit) {
                    // A length of 1 marks a literal in the recording.
                    options.symbols->push_back({symBit, static_cast<std::uint32_t>(n), 1, 0});
                }
                ++n;
                ++result.symbols;
                // The checker sees the output after the byte is written.
                if (rules != nullptr &&
                    !rules->Literal(out.bytes.data(), track ? out.known.data() : nullptr, n - 1)) {
                    // pause points `next` past this literal, then `bit` is set back to symBit so
                    // it names the symbol that broke the rule; the literal stays in out.
                    pause(Stop::RuleBreak, br.Pos(), at);
                    result.bit = symBit;
                    return result;
                }
                continue;
            }
            // The end code is recorded with length 0 and counted; the break leaves the inner loop,
            // so the outer loop reads the next header.
            if (sym == 256) {
                if (options.symbols != nullptr && symBit >= options.recordFromBit) {
                    options.symbols->push_back({symBit, static_cast<std::uint32_t>(n), 0, 0});
                }
                ++result.symbols;
                endBlock(br.Pos());
                if (finalBlock) {
                    return finish(Stop::End, br.Pos());
                }
                at = Resume::At::BlockHeader;
                if (options.stopAtBlockEnd) {
                    return pause(Stop::BlockEnd, br.Pos(), at);
                }
                break;
            }
            // Symbol 257 gives index 0; symbols 286 and 287 give 29 and 30 and are refused.
            const unsigned li = static_cast<unsigned>(sym) - 257;
            if (li >= 29) {
                return finish(Stop::BadCode, symBit);
            }
            std::uint32_t extra = 0;
            if (!br.Read(kLengthExtra[li], extra)) {
                // Failures inside a match report symBit, the start of the whole symbol.
                return finish(Stop::InputEnd, symBit);
            }
            const unsigned length = kLengthBase[li] + extra;
            const int dsym = br.Decode(dist);
            if (dsym < 0) {
                return finish(dsym == -2 ? Stop::InputEnd : Stop::BadCode, symBit);
            }
            if (dsym >= 30) {
                return finish(Stop::BadCode, symBit);
            }
            if (!br.Read(kDistExtra[dsym], extra)) {
                return finish(Stop::InputEnd, symBit);
            }
            const unsigned distance = kDistBase[dsym] + extra;
            // n includes the window, so a match may reach into the window but not before it.
            if (distance > n) {
                return finish(Stop::BadDistance, symBit);
            }
            // The bits of this match already read are dropped; the next run decodes the symbol
            // again from symBit.
            if (n + length > cap) {
                return pause(Stop::OutputLimit, symBit, at);
            }
            room(n + length);
            CopyMatch(out.bytes.data() + n, distance, length);
            // Copying the mask the same way spreads unknowns: bytes copied from unknown bytes
            // become unknown.
            if (track) {
                CopyMatch(out.known.data() + n, distance, length);
            }
            if (options.symbols != nullptr && symBit >= options.recordFromBit) {
                options.symbols->push_back({symBit, static_cast<std::uint32_t>(n),
                                            static_cast<std::uint16_t>(length),
                                            static_cast<std::uint16_t>(distance)});
            }
            n += length;
            ++result.symbols;
            if (rules != nullptr &&
                !rules->Match(out.bytes.data(), track ? out.known.data() : nullptr, n - length,
                              length, distance)) {
                // As with literals: `next` resumes after the match, and `bit` names the match
                // itself.
                pause(Stop::RuleBreak, br.Pos(), at);
                result.bit = symBit;
                return result;
            }
        }
    }
}

}  // namespace flate
