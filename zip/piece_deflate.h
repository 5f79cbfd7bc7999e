// Raw deflate as the ZIP writer does it, and the deflate of a large member in pieces on two
// threads.
//
// Data that deflate cannot shrink (pictures, archives: compressed already) is not searched
// for matches: each block of about kSenseBlock bytes is first sensed (WorthDeflating), and a
// block that deflate would not gain on goes out as stored deflate blocks of the same stream
// (zlib at level 0, or written straight from the data where a whole piece is stored), so a
// member is still one deflate stream, stored blocks and compressed ones mixed as its data
// is. zlib at level 8 ends in stored blocks on such data too, only after searching it.
//
// A member of kPiecesFrom bytes or more is cut into pieces of at most 256 KiB and one byte.
// Each piece is deflated as a raw deflate stream of its own that carries on the member's
// stream: primed with the data before it (up to one window) and ended on a byte boundary, so
// that the pieces joined are one deflate stream, and the bytes of each depend on nothing but
// the data. The calling thread reads the pieces ahead into free slots; it and one helper
// thread each take the earliest piece that waits to be deflated, and whichever finds the next
// piece in order deflated hands it on. At most four pieces and their deflated bytes are held
// at once. The helper thread lives as long as the PieceDeflater, from one member to the next.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zip {

// Members whose data holds this many bytes or more are deflated in pieces.
inline constexpr std::uint64_t kPiecesFrom = 128 * 1024;

// Data is sensed, and then deflated or stored, in blocks of this many bytes. The last block
// of a member or piece may be shorter, or a little longer where the data ends just after
// a block edge.
inline constexpr std::size_t kSenseBlock = 16384;

// Whether deflate can be expected to gain on these bytes (a block, which may run up to a
// few hundred bytes past kSenseBlock where the data ends just after a block edge): true
// for text and other data with skewed byte counts or repeated strings, false for data that
// is compressed already. Cheap next to deflating: it counts the bytes of a sample and looks
// for repeats, skipping ahead faster while it finds none.
bool WorthDeflating(const unsigned char* data, std::size_t size);

// A raw deflate stream (no header, 32 KiB window) at level 8, or storing what it is given
// at level 0, ended on every way out of a scope.
class DeflateStream {
public:
    DeflateStream();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

    // Whether the input given next is deflated (level 8) or stored (level 0).
    bool deflating() const { return deflating_; }
    // Deflates, or stores, the input given from now on; call it with no input pending. What
    // was given before is finished with the old setting first, into z().next_out. Z_OK once
    // switched. Z_BUF_ERROR when zlib could not finish for want of room; the setting is then
    // unchanged (call again with more room, or carry on as before: the stream stays valid).
    int Deflating(bool deflate);

private:
    z_stream z_{};
    bool ok_ = false;
    bool deflating_ = true;
};

struct PieceWork;

// Deflates members in pieces; the slots and the deflate streams are kept from one member to
// the next.
class PieceDeflater {
public:
    // Fills `data` with up to `want` bytes of the member's data: the count, fewer than `want`
    // only where the data ends; negative to give up.
    using Read = std::function<std::int64_t(unsigned char* data, std::size_t want)>;
    // One stretch of a deflated piece's bytes.
    struct Part {
        const unsigned char* data;
        std::size_t size;
    };
    // Takes the next deflated piece: its `count` parts, one after the other, are the deflate
    // stream for `size` bytes of data whose CRC-32 is `crc`. A piece stored whole goes out
    // straight from the data read, block headers between, so it comes in several parts.
    // False to give up. Called on the calling thread or on the helper, one call at a time,
    // in order, and never once Deflate has returned.
    using Take = std::function<bool(const Part* parts, std::size_t count, std::uint32_t crc,
                                    std::size_t size)>;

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
