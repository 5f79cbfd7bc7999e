#include "zip/piece_deflate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

#include "zip/crc32.h"

namespace zip {

namespace {

constexpr int kDeflateLevel = 8;
constexpr int kStoreLevel = 0;
constexpr int kRawWindowBits = -15;  // raw deflate, 32 KiB window
constexpr int kDeflateMemLevel = 8;

// Pieces hold at most this many bytes and one more.
constexpr std::size_t kMaxPiece = 256 * 1024;
// The blocks a piece is sensed in.
constexpr std::size_t kBlocksPerPiece = (kMaxPiece + 1 + kSenseBlock - 1) / kSenseBlock;
// The most a stored deflate block holds, the bytes of its header (at a byte boundary: the
// 3-bit block header padded to a byte, then the length and its complement), and the stored
// blocks of the largest piece.
constexpr std::size_t kMaxStoredBlock = 65535;
constexpr std::size_t kStoredHeaderSize = 5;
constexpr std::size_t kStoredBlocksPerPiece =
    (kMaxPiece + 1 + kMaxStoredBlock - 1) / kMaxStoredBlock;
// Pieces in hand at once: read, being deflated, or deflated and waiting to go out.
constexpr std::size_t kSlots = 4;
// How far back deflate may refer: a piece is primed with this much of the data before it.
constexpr std::size_t kWindowSize = 32768;

// Sensing. Deflate gains in two ways: bytes that are not all equally frequent get shorter
// codes (text, pixel data that is not compressed), and strings seen before become references
// (text, markup, repeated rows). Data compressed already offers neither. A block is deflated
// when either gain is clearly there; zlib at level 8 would find a little more in some such
// data, at a high price in time.

// Below this size the sensing says deflate: too few bytes to judge, and deflate costs little.
constexpr std::size_t kTooSmallToSense = 512;
// The bytes counted: all of a block up to this size, else this many spread over the block
// in kSampleSlices slices.
constexpr std::size_t kCountedBytes = 2048;
constexpr std::size_t kSampleSlices = 4;
// The least share of a block that coding by byte frequency is to save, in hundredths.
constexpr std::size_t kMinFrequencyGain = 2;
// The least share of a block that repeats of earlier strings are to cover, in hundredths.
constexpr std::size_t kMinRepeated = 3;
// The repeat search: strings of four bytes hashed into a table of 2^kRepeatHashBits
// positions. While no repeat turns up it skips ahead one byte more every kSkipAfter misses,
// up to kMaxSkip bytes.
constexpr int kRepeatHashBits = 12;
constexpr std::size_t kSkipAfter = 16;
constexpr std::size_t kMaxSkip = 32;
// The longest match deflate makes.
constexpr std::size_t kMaxMatch = 258;

// n * log2(n) for every count a sample can reach.
const std::array<float, kCountedBytes + 1>& CountLogs() {
    static const std::array<float, kCountedBytes + 1> table = [] {
        std::array<float, kCountedBytes + 1> t{};
        for (std::size_t n = 1; n < t.size(); ++n) {
            t[n] = static_cast<float>(static_cast<double>(n) * std::log2(static_cast<double>(n)));
        }
        return t;
    }();
    return table;
}

// Whether coding each byte by its frequency would save at least kMinFrequencyGain percent:
// the entropy of the sampled byte counts, with the usual correction for a small sample (it
// otherwise finds random bytes a little less random than they are).
bool FrequenciesGain(const unsigned char* data, std::size_t size) {
    // Four tables, so that a run of equal bytes does not wait on one counter.
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    auto count = [&](const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++counts[0][p[i]];
            ++counts[1][p[i + 1]];
            ++counts[2][p[i + 2]];
            ++counts[3][p[i + 3]];
        }
        for (; i < n; ++i) {
            ++counts[0][p[i]];
        }
    };
    std::size_t counted = 0;
    if (size <= kCountedBytes) {
        count(data, size);
        counted = size;
    } else {
        constexpr std::size_t kSlice = kCountedBytes / kSampleSlices;
        for (std::size_t s = 0; s < kSampleSlices; ++s) {
            const std::size_t at = (size - kSlice) * s / (kSampleSlices - 1);
            count(data + at, kSlice);
        }
        counted = kCountedBytes;
    }
    const auto& logs = CountLogs();
    double sumLogs = 0;
    int kinds = 0;
    for (int b = 0; b < 256; ++b) {
        const std::uint32_t k = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        sumLogs += logs[k];
        kinds += k != 0;
    }
    // Bits to code the sample: n log2 n - sum of k log2 k, plus (kinds - 1) / (2 ln 2).
    const double bits = logs[counted] - sumLogs + (kinds - 1) / (2 * std::numbers::ln2);
    return bits * 100 <= static_cast<double>(counted) * 8 * (100 - kMinFrequencyGain);
}

std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Looks for strings of four bytes or more that come back within one window, the way a fast
// LZ compressor looks for them, in data sensed block by block: what a block repeats of the
// blocks searched before it, or of the data given as seen before them, counts too.
class RepeatSearch {
public:
    // `span` holds the data; its first `seen` bytes come before the blocks to search.
    RepeatSearch(const unsigned char* span, std::size_t seen) : span_(span) {
        // Enough of them to find a repeat of one: every fourth string.
        for (std::size_t i = seen - std::min(seen, kWindowSize); i + 4 <= seen; i += 4) {
            seen_[Hash(Load32(span_ + i))] = static_cast<std::uint32_t>(i + 1);
        }
    }

    // Whether repeats cover at least kMinRepeated percent of the block of `size` bytes from
    // `at`, counted with their whole length. While none turns up the search skips ahead
    // further, so that data without repeats is crossed quickly.
    bool Gains(std::size_t at, std::size_t size) {
        const std::size_t end = at + size;
        std::size_t repeated = 0;
        std::size_t misses = 0;
        std::size_t i = at;
        while (i + 4 <= end) {
            const std::uint32_t v = Load32(span_ + i);
            std::uint32_t& slot = seen_[Hash(v)];
            const std::size_t earlier = slot;
            slot = static_cast<std::uint32_t>(i + 1);
            if (earlier != 0 && i - (earlier - 1) <= kWindowSize &&
                Load32(span_ + earlier - 1) == v) {
                const unsigned char* from = span_ + earlier - 1;
                std::size_t length = 4;
                while (i + length < end && length < kMaxMatch &&
                       from[length] == span_[i + length]) {
                    ++length;
                }
                repeated += length;
                i += length;
                misses = 0;
                continue;
            }
            i += std::min(kMaxSkip, 1 + misses++ / kSkipAfter);
        }
        return repeated * 100 >= size * kMinRepeated;
    }

private:
    static std::size_t Hash(std::uint32_t v) { return (v * 2654435761u) >> (32 - kRepeatHashBits); }

    const unsigned char* span_;
    // Where a string with each hash was last seen, plus one; 0 where none was.
    std::array<std::uint32_t, std::size_t{1} << kRepeatHashBits> seen_{};
};

// Whether the block of `size` bytes from `at` in `span` is worth deflating.
bool WorthDeflating(const unsigned char* span, std::size_t at, std::size_t size,
                    RepeatSearch& repeats) {
    return size < kTooSmallToSense || FrequenciesGain(span + at, size) || repeats.Gains(at, size);
}

// The size of the pieces a member of `size` bytes is deflated in: at least two pieces of at
// most kMaxPiece + 1 bytes, all of this size but the last, which is smaller. The source's
// end thus falls within the last piece, and no empty piece has to follow it.
std::size_t PieceSize(std::uint64_t size) {
    const std::uint64_t pieces = std::max<std::uint64_t>(2, (size + kMaxPiece - 1) / kMaxPiece);
    return static_cast<std::size_t>(size / pieces + 1);
}

// One piece of a member's data and what deflate made of it.
struct Piece {
    enum class Stage { kFree, kWaiting, kDeflating, kDeflated };
    Stage stage = Stage::kFree;
    std::uint64_t number = 0;  // its place in the member
    // The end of the data before it (up to a window), then room for the piece, so that the
    // sensing and deflate see both as one.
    std::vector<unsigned char> span;
    std::size_t beforeSize = 0;
    std::size_t size = 0;  // bytes read into it

    unsigned char* data() { return span.data() + kWindowSize; }
    const unsigned char* data() const { return span.data() + kWindowSize; }
    const unsigned char* before() const { return span.data() + kWindowSize - beforeSize; }
    bool last = false;  // the source ended within it
    std::vector<unsigned char> packed;
    std::size_t packedSize = 0;
    // What goes out: the deflated bytes, or stored blocks, each a header from `packed` and
    // its stretch of the data.
    std::array<PieceDeflater::Part, 2 * kStoredBlocksPerPiece> parts{};
    std::size_t partCount = 0;
    std::uint32_t crc = 0;  // of its `size` bytes
    bool ok = false;        // deflated completely
};

// Points the stream's output at the free room of the piece's deflated bytes, making more
// room when there is none. False when no more can be had.
bool MakeRoom(z_stream& z, Piece& p) {
    if (p.packedSize == p.packed.size()) {
        // Rarely: the room made for the piece is what deflate may need at most.
        try {
            p.packed.resize(p.packed.size() + p.packed.size() / 2 + 64);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    z.next_out = p.packed.data() + p.packedSize;
    z.avail_out = static_cast<uInt>(p.packed.size() - p.packedSize);
    return true;
}

// Deflates, or stores, the piece's input from now on (see DeflateStream::Deflating). Where
// zlib cannot switch for want of room it gets more; where it cannot for another reason the
// piece goes on as before, which is still a valid stream. False on a zlib error.
bool Switch(DeflateStream& stream, Piece& p, bool deflate) {
    z_stream& z = stream.z();
    for (;;) {
        if (!MakeRoom(z, p)) {
            return false;
        }
        const int rc = stream.Deflating(deflate);
        p.packedSize = p.packed.size() - z.avail_out;
        if (rc != Z_BUF_ERROR) {
            return rc == Z_OK;
        }
        if (z.avail_out != 0) {
            return true;
        }
    }
}

// Runs deflate over the stream's input with the given flush until all of it is taken and
// the flush is done; zlib's last result, or Z_STREAM_ERROR.
int Run(z_stream& z, Piece& p, int flush) {
    for (;;) {
        if (!MakeRoom(z, p)) {
            return Z_STREAM_ERROR;
        }
        const int rc = deflate(&z, flush);
        p.packedSize = p.packed.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR || z.avail_out != 0) {
            return rc;
        }
    }
}

// A piece none of whose blocks is worth deflating, as stored deflate blocks that go out
// straight from its data: nothing to copy, nothing for zlib to do. The piece before it ended
// on a byte boundary, and so does this one.
void StorePiece(Piece& p) {
    p.partCount = 0;
    p.packedSize = 0;
    for (std::size_t at = 0; at < p.size; at += kMaxStoredBlock) {
        const std::size_t n = std::min(kMaxStoredBlock, p.size - at);
        unsigned char* header = p.packed.data() + p.packedSize;
        header[0] = p.last && at + n == p.size ? 1 : 0;  // the final block, stored
        header[1] = static_cast<unsigned char>(n);
        header[2] = static_cast<unsigned char>(n >> 8);
        header[3] = static_cast<unsigned char>(~n);
        header[4] = static_cast<unsigned char>(~n >> 8);
        p.packedSize += kStoredHeaderSize;
        p.parts[p.partCount++] = {header, kStoredHeaderSize};
        p.parts[p.partCount++] = {p.data() + at, n};
    }
    p.ok = true;
}

// Deflates a piece as a raw deflate stream of its own that carries on the member's stream,
// ended on a byte boundary by a sync flush, or by the end of the stream for the last piece.
// The member's pieces, joined, are one deflate stream, and the bytes of each depend on
// nothing but the data.
//
// Each block of the piece is sensed first; runs of blocks worth deflating are deflated, the
// others stored; a piece stored whole does without zlib. A piece that starts deflated is
// primed with the data before it (up to one window), so that its matches reach as far back
// as those of a single stream; one that starts stored has no use for it.
void DeflatePiece(DeflateStream& stream, Piece& p) {
    p.ok = false;
    p.packedSize = 0;
    p.partCount = 0;
    p.crc = Crc32(0, p.data(), p.size);
    // Blocks of kSenseBlock bytes; a last one too short to judge joins the one before.
    std::size_t blocks = (p.size + kSenseBlock - 1) / kSenseBlock;
    if (blocks > 1 && p.size - (blocks - 1) * kSenseBlock < kTooSmallToSense) {
        --blocks;
    }
    const auto blockEnd = [&](std::size_t b) {
        return b + 1 >= blocks ? p.size : (b + 1) * kSenseBlock;
    };
    std::array<bool, kBlocksPerPiece> worth{};
    RepeatSearch repeats(p.before(), p.beforeSize);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = b * kSenseBlock;
        worth[b] = WorthDeflating(p.before(), p.beforeSize + at, blockEnd(b) - at, repeats);
    }

    if (blocks > 0 &&
        std::none_of(worth.begin(), worth.begin() + blocks, [](bool w) { return w; })) {
        StorePiece(p);
        return;
    }

    z_stream& z = stream.z();
    const bool deflateFirst = blocks == 0 || worth[0];
    if (deflateReset(&z) != Z_OK || !Switch(stream, p, deflateFirst)) {
        return;
    }
    if (deflateFirst && p.beforeSize > 0 &&
        deflateSetDictionary(&z, p.before(), static_cast<uInt>(p.beforeSize)) != Z_OK) {
        return;
    }
    const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
    int rc = Z_OK;
    std::size_t b = 0;
    do {
        std::size_t end = b;
        while (end < blocks && worth[end] == worth[b]) {
            ++end;
        }
        if (b < blocks && worth[b] != stream.deflating() && !Switch(stream, p, worth[b])) {
            return;
        }
        const std::size_t from = b * kSenseBlock;
        z.next_in = p.data() + from;
        z.avail_in = static_cast<uInt>(blockEnd(end - 1) - from);
        rc = Run(z, p, end == blocks ? flush : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR || z.avail_in != 0) {
            return;
        }
        b = end;
    } while (b < blocks);
    // A repeated flush with nothing left to do reports Z_BUF_ERROR.
    p.ok = p.last ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR);
    p.parts[0] = {p.packed.data(), p.packedSize};
    p.partCount = 1;
}

}  // namespace

// The pieces of the member being deflated, kept from one large member to the next. The
// calling thread reads them in order into free slots; it and a helper thread each take the
// earliest piece that waits to be deflated, and whichever of them finds the next piece in
// order deflated hands it on, one thread at a time, so that the writing is shared too.
// Piece n of a member lies in pieces[n % kSlots]; its slot is free again once it was handed
// on. Everything below the mutex but the pieces' data is read and written under it.
struct PieceWork {
    std::array<DeflateStream, 2> streams;  // the helper's, the calling thread's
    std::array<Piece, kSlots> pieces;
    std::mutex mutex;
    // A piece waits or was deflated, one was handed on, or the helper is to stop.
    std::condition_variable changed;
    bool stop = false;
    // Kept from one member to the next; without it the calling thread does everything.
    std::thread helper;

    // The member under way: where its pieces go, the next one to hand on, and how it ended.
    const PieceDeflater::Take* take = nullptr;
    std::uint64_t nextOut = 0;
    bool handing = false;  // a thread is handing pieces on
    bool failed = false;
    bool finished = false;

    // Makes room for pieces of `size` bytes and starts a member. Every slot is free (Drain
    // saw to it), so the helper touches none.
    bool Prepare(std::size_t size, const PieceDeflater::Take& to) {
        if (!streams[0].ok() || !streams[1].ok()) {
            return false;
        }
        // What deflate may need at most, and the block ends that switching adds.
        const std::size_t bound =
            deflateBound(&streams[0].z(), static_cast<uLong>(size)) + 64 + kBlocksPerPiece * 32;
        for (Piece& p : pieces) {
            if (p.span.size() < kWindowSize + size) {
                p.span.resize(kWindowSize + size);
            }
            if (p.packed.size() < bound) {
                p.packed.resize(bound);
            }
        }
        const std::lock_guard lock(mutex);
        take = &to;
        nextOut = 0;
        failed = false;
        finished = false;
        return true;
    }

    // Takes every slot back once a member is done with, however it ended: pieces still
    // waiting are dropped, and the helper's work on one is waited for.
    void Drain() {
        std::unique_lock lock(mutex);
        failed = failed || !finished;  // nothing more is handed on
        for (Piece& p : pieces) {
            if (p.stage == Piece::Stage::kWaiting) {
                p.stage = Piece::Stage::kFree;
            }
        }
        changed.wait(lock, [&] {
            return !handing && std::none_of(pieces.begin(), pieces.end(), [](const Piece& p) {
                return p.stage == Piece::Stage::kDeflating;
            });
        });
        for (Piece& p : pieces) {
            p.stage = Piece::Stage::kFree;
        }
        take = nullptr;
    }

    // The earliest waiting piece, now being deflated; null when none waits. Under the lock.
    Piece* TakeWaiting() {
        Piece* earliest = nullptr;
        for (Piece& p : pieces) {
            if (p.stage == Piece::Stage::kWaiting && (!earliest || p.number < earliest->number)) {
                earliest = &p;
            }
        }
        if (earliest) {
            earliest->stage = Piece::Stage::kDeflating;
        }
        return earliest;
    }

    // Deflates a piece taken by TakeWaiting, with the lock released meanwhile.
    void Deflate(std::unique_lock<std::mutex>& lock, DeflateStream& stream, Piece& p) {
        lock.unlock();
        DeflatePiece(stream, p);
        lock.lock();
        p.stage = Piece::Stage::kDeflated;
        changed.notify_all();
    }

    // Hands on the next pieces in order as long as they are deflated, with the lock released
    // while each is taken; unless another thread is at it. Whether any was handed on.
    bool HandOn(std::unique_lock<std::mutex>& lock) {
        bool any = false;
        while (!handing && take != nullptr && !failed && !finished) {
            Piece& p = pieces[nextOut % kSlots];
            if (p.stage != Piece::Stage::kDeflated || p.number != nextOut) {
                break;
            }
            handing = true;
            lock.unlock();
            const bool ok = p.ok && (*take)(p.parts.data(), p.partCount, p.crc, p.size);
            lock.lock();
            handing = false;
            p.stage = Piece::Stage::kFree;
            ++nextOut;
            failed = !ok;
            finished = ok && p.last;
            any = true;
            changed.notify_all();
        }
        return any;
    }

    // The helper thread: hands on and deflates pieces until told to stop.
    void Help() {
        std::unique_lock lock(mutex);
        while (!stop) {
            if (HandOn(lock)) {
                continue;
            }
            if (Piece* p = TakeWaiting()) {
                Deflate(lock, streams[0], *p);
                continue;
            }
            changed.wait(lock);
        }
    }
};

namespace {

// Drains the work when a member is done with, on every way out.
class DrainOnExit {
public:
    explicit DrainOnExit(PieceWork& work) : work_(work) {}
    ~DrainOnExit() { work_.Drain(); }
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;

private:
    PieceWork& work_;
};

}  // namespace

DeflateStream::DeflateStream() {
    ok_ = deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, kRawWindowBits, kDeflateMemLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK;
}

DeflateStream::~DeflateStream() {
    if (ok_) {
        deflateEnd(&z_);
    }
}

int DeflateStream::Deflating(bool deflate) {
    if (deflate == deflating_) {
        return Z_OK;
    }
    const int rc = deflateParams(&z_, deflate ? kDeflateLevel : kStoreLevel, Z_DEFAULT_STRATEGY);
    if (rc == Z_OK) {
        deflating_ = deflate;
    }
    return rc;
}

bool WorthDeflating(const unsigned char* data, std::size_t size) {
    RepeatSearch repeats(data, 0);
    return WorthDeflating(data, 0, size, repeats);
}

PieceDeflater::PieceDeflater() : work_(std::make_unique<PieceWork>()) {
    PieceWork& w = *work_;
    try {
        w.helper = std::thread([&w] { w.Help(); });
    } catch (const std::system_error&) {
    }
}

PieceDeflater::~PieceDeflater() {
    PieceWork& w = *work_;
    {
        const std::lock_guard lock(w.mutex);
        w.stop = true;
    }
    w.changed.notify_all();
    if (w.helper.joinable()) {
        w.helper.join();
    }
}

bool PieceDeflater::Deflate(std::uint64_t size, const Read& read, const Take& take) {
    const std::size_t pieceSize = PieceSize(size);
    PieceWork& w = *work_;
    if (!w.Prepare(pieceSize, take)) {
        return false;
    }
    const DrainOnExit drain(w);
    std::uint64_t nextIn = 0;  // the next piece to read
    bool ended = false;
    std::unique_lock lock(w.mutex);
    for (;;) {
        if (w.failed || w.finished) {
            return w.finished;
        }
        // Read ahead into a free slot. The piece before the one read stays in its slot
        // until then, whether it was handed on or not. A piece primes the next with its own
        // end only: pieces of a member expected to be small may hold less than a window.
        if (!ended && nextIn < w.nextOut + kSlots) {
            lock.unlock();
            Piece& p = w.pieces[nextIn % kSlots];
            p.beforeSize = 0;
            if (nextIn > 0) {
                const Piece& previous = w.pieces[(nextIn - 1) % kSlots];
                p.beforeSize = std::min(kWindowSize, previous.size);
                std::memcpy(p.data() - p.beforeSize, previous.data() + previous.size - p.beforeSize,
                            p.beforeSize);
            }
            const std::int64_t got = read(p.data(), pieceSize);
            lock.lock();
            if (got < 0) {
                return false;
            }
            p.size = static_cast<std::size_t>(got);
            p.last = p.size < pieceSize;
            ended = p.last;
            p.number = nextIn++;
            p.stage = Piece::Stage::kWaiting;
            w.changed.notify_all();
            continue;
        }
        if (w.HandOn(lock)) {
            continue;
        }
        if (Piece* p = w.TakeWaiting()) {
            w.Deflate(lock, w.streams[1], *p);
            continue;
        }
        w.changed.wait(lock);
    }
}

}  // namespace zip
