// Raw deflate as the ZIP writer does it, and the deflate of a large member in pieces on two
// threads.
//
// A member of kPiecesFrom bytes or more is cut into pieces of at most 256 KiB and one byte.
// Each piece is deflated as a raw deflate stream of its own that carries on the member's
// stream: primed with the data before it (up to one window) and ended on a byte boundary, so
// that the pieces joined are one deflate stream, and the bytes of each depend on nothing but
// the data. The calling thread reads the pieces ahead into free slots; it and one helper
// thread each take the earliest piece that waits to be deflated, and the calling thread hands
// them on in order. At most four pieces and their deflated bytes are held at once.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zip {

// Members whose data holds this many bytes or more are deflated in pieces.
inline constexpr std::uint64_t kPiecesFrom = 128 * 1024;

// A raw deflate stream (no header, 32 KiB window) at level 8, ended on every way out of a
// scope.
class DeflateStream {
public:
    DeflateStream();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

struct PieceWork;

// Deflates members in pieces; the slots and the deflate streams are kept from one member to
// the next.
class PieceDeflater {
public:
    // Fills `data` with up to `want` bytes of the member's data: the count, fewer than `want`
    // only where the data ends; negative to give up.
    using Read = std::function<std::int64_t(unsigned char* data, std::size_t want)>;
    // Takes the next deflated piece: `packed` holds `packedSize` bytes of deflate stream for
    // `size` bytes of data whose CRC-32 is `crc`. False to give up.
    using Take = std::function<bool(const unsigned char* packed, std::size_t packedSize,
                                    std::uint32_t crc, std::size_t size)>;

    PieceDeflater();
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // Deflates a member whose data is expected to hold `size` bytes: its data, read with
    // `read`, goes to `take` piece by piece, in order. The data may turn out longer or
    // shorter than expected. True when all of it was deflated and taken.
    bool Deflate(std::uint64_t size, const Read& read, const Take& take);

private:
    std::unique_ptr<PieceWork> work_;
};

}  // namespace zip
