#include "zip/piece_deflate.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zip {

namespace {

constexpr int kDeflateLevel = 8;
constexpr int kRawWindowBits = -15;  // raw deflate, 32 KiB window
constexpr int kDeflateMemLevel = 8;

// Pieces hold at most this many bytes and one more.
constexpr std::size_t kMaxPiece = 256 * 1024;
// Pieces in hand at once: read, being deflated, or deflated and waiting to go out.
constexpr std::size_t kSlots = 4;
// How far back deflate may refer: a piece is primed with this much of the data before it.
constexpr std::size_t kWindowSize = 32768;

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
    std::uint64_t number = 0;                         // its place in the member
    std::array<unsigned char, kWindowSize> before{};  // the end of the data before it
    std::size_t beforeSize = 0;
    std::vector<unsigned char> data;  // room for the piece
    std::size_t size = 0;             // bytes read into it
    bool last = false;                // the source ended within it
    std::vector<unsigned char> packed;
    std::size_t packedSize = 0;
    std::uint32_t crc = 0;  // of its `size` bytes
    bool ok = false;        // deflated completely
};

// Deflates a piece as a raw deflate stream of its own that carries on the member's stream:
// primed with the data before it (up to one window), so that its matches reach as far back
// as those of a single stream, and ended on a byte boundary by a sync flush, or by the end
// of the stream for the last piece. The member's pieces, joined, are one deflate stream,
// and the bytes of each depend on nothing but the data.
void DeflatePiece(z_stream& z, Piece& p) {
    p.ok = false;
    p.packedSize = 0;
    p.crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), p.data.data(), static_cast<uInt>(p.size)));
    if (deflateReset(&z) != Z_OK ||
        (p.beforeSize > 0 &&
         deflateSetDictionary(&z, p.before.data(), static_cast<uInt>(p.beforeSize)) != Z_OK)) {
        return;
    }
    const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
    z.next_in = p.data.data();
    z.avail_in = static_cast<uInt>(p.size);
    int rc = Z_OK;
    for (;;) {
        if (p.packedSize == p.packed.size()) {
            // Rarely: the room made for the piece is what deflate may need at most.
            try {
                p.packed.resize(p.packed.size() + p.packed.size() / 2 + 64);
            } catch (const std::bad_alloc&) {
                return;
            }
        }
        z.next_out = p.packed.data() + p.packedSize;
        z.avail_out = static_cast<uInt>(p.packed.size() - p.packedSize);
        rc = deflate(&z, flush);
        p.packedSize = p.packed.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR) {
            return;
        }
        if (z.avail_out != 0) {
            break;
        }
    }
    // A repeated flush with nothing left to do reports Z_BUF_ERROR.
    p.ok = z.avail_in == 0 && (p.last ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR));
}

}  // namespace

// The pieces of the member being deflated, kept from one large member to the next. The
// calling thread reads them in order into free slots, and it and a helper thread each take
// the earliest piece that waits to be deflated; the calling thread hands them on in order.
// Piece n of a member lies in pieces[n % kSlots].
struct PieceWork {
    std::array<DeflateStream, 2> streams;  // the helper's, the calling thread's
    std::array<Piece, kSlots> pieces;
    std::array<unsigned char, kWindowSize> window{};  // the end of the data read so far
    std::mutex mutex;
    std::condition_variable waiting;   // a piece waits, or the helper is to stop
    std::condition_variable deflated;  // a piece was deflated
    bool stop = false;

    // Makes room for pieces of `size` bytes, all free.
    bool Prepare(std::size_t size) {
        if (!streams[0].ok() || !streams[1].ok()) {
            return false;
        }
        const std::size_t bound = deflateBound(&streams[0].z(), static_cast<uLong>(size)) + 64;
        for (Piece& p : pieces) {
            p.stage = Piece::Stage::kFree;
            if (p.data.size() < size) {
                p.data.resize(size);
            }
            if (p.packed.size() < bound) {
                p.packed.resize(bound);
            }
        }
        stop = false;
        return true;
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
    void Deflate(std::unique_lock<std::mutex>& lock, z_stream& z, Piece& p) {
        lock.unlock();
        DeflatePiece(z, p);
        lock.lock();
        p.stage = Piece::Stage::kDeflated;
        deflated.notify_one();
    }

    // The helper thread: deflates waiting pieces until told to stop.
    void Help() {
        std::unique_lock lock(mutex);
        for (;;) {
            Piece* p = nullptr;
            waiting.wait(lock, [&] { return stop || (p = TakeWaiting()) != nullptr; });
            if (!p) {
                return;
            }
            Deflate(lock, streams[0].z(), *p);
        }
    }
};

namespace {

// The helper thread of a PieceWork for one member; without one (when no thread can be
// started) the calling thread deflates every piece itself. Stops the helper, after the piece
// it is deflating, when the object goes.
class Helper {
public:
    explicit Helper(PieceWork& work) : work_(work) {
        try {
            thread_ = std::thread([&work] { work.Help(); });
        } catch (const std::system_error&) {
        }
    }
    ~Helper() {
        {
            std::lock_guard lock(work_.mutex);
            work_.stop = true;
        }
        work_.waiting.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    PieceWork& work_;
    std::thread thread_;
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

PieceDeflater::PieceDeflater() : work_(std::make_unique<PieceWork>()) {}

PieceDeflater::~PieceDeflater() = default;

bool PieceDeflater::Deflate(std::uint64_t size, const Read& read, const Take& take) {
    const std::size_t pieceSize = PieceSize(size);
    PieceWork& w = *work_;
    if (!w.Prepare(pieceSize)) {
        return false;
    }
    const Helper helper(w);
    std::size_t windowSize = 0;  // nothing before the member's first piece
    std::uint64_t nextIn = 0;    // the next piece to read
    std::uint64_t nextOut = 0;   // the next piece to send out
    bool ended = false;
    for (;;) {
        // Read ahead into every free slot.
        while (!ended && nextIn < nextOut + kSlots) {
            Piece& p = w.pieces[nextIn % kSlots];
            std::memcpy(p.before.data(), w.window.data(), windowSize);
            p.beforeSize = windowSize;
            const std::int64_t got = read(p.data.data(), pieceSize);
            if (got < 0) {
                return false;
            }
            p.size = static_cast<std::size_t>(got);
            p.last = p.size < pieceSize;
            ended = p.last;
            // A full piece holds a window and more.
            windowSize = std::min(p.size, kWindowSize);
            std::memcpy(w.window.data(), p.data.data() + p.size - windowSize, windowSize);
            p.number = nextIn++;
            {
                const std::lock_guard lock(w.mutex);
                p.stage = Piece::Stage::kWaiting;
            }
            w.waiting.notify_one();
        }

        Piece& next = w.pieces[nextOut % kSlots];
        std::unique_lock lock(w.mutex);
        if (next.stage != Piece::Stage::kDeflated) {
            if (Piece* p = w.TakeWaiting()) {
                w.Deflate(lock, w.streams[1].z(), *p);
                continue;
            }
            // The helper is deflating it.
            w.deflated.wait(lock, [&] { return next.stage == Piece::Stage::kDeflated; });
        }
        next.stage = Piece::Stage::kFree;
        lock.unlock();
        if (!next.ok || !take(next.packed.data(), next.packedSize, next.crc, next.size)) {
            return false;
        }
        ++nextOut;
        if (next.last) {
            return true;
        }
    }
}

}  // namespace zip
