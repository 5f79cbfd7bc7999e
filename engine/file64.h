// The engine's open file: the damaged document is read at absolute 64-bit offsets in 64 KiB
// blocks, and never loaded whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace engine {

// The size of every block in which the damaged document is read: by the scan, by the copies
// of member data, and by the checks of that data.
inline constexpr std::uint32_t kBlockSize = 65536;

// How a walk over blocks treats a block of which nothing could be read.
enum class UnreadBlock {
    EndsWalk,  // a copy cannot go on past a hole
    IsSkipped  // the scan goes on: a bad spot must not hide the members behind it
};

// A file handle with a 64-bit length and reads at 64-bit offsets; closes itself when
// destroyed.
//
// It departs from a handle with a seek and a read of its own: a read names its offset. A
// seek that fails cannot go unnoticed and leave the next read at the wrong place; a read at
// an offset that cannot be reached reads nothing.
class CFile64 {
public:
    CFile64() = default;
    virtual ~CFile64();
    CFile64(const CFile64&) = delete;
    CFile64& operator=(const CFile64&) = delete;

    bool IsOpen() const { return m_hFile.IsOpen(); }
    // The file's size; 0 when it cannot be told.
    std::int64_t GetLength() const;
    // Reads up to n bytes at an absolute offset: the number actually read, 0 at the end of
    // the file, on an error and at an offset that cannot be reached.
    std::uint32_t ReadAt(std::int64_t offset, void* buffer, std::uint32_t n);
    // Reads the `length` bytes from `offset` on in blocks of kBlockSize bytes at fixed offsets
    // (offset, offset + kBlockSize, ...), the last one shorter, and hands each block to
    // visit(data, size, blockOffset) with the bytes the read gave back. visit ends the walk by
    // returning false; so does a block that reads nothing, unless `unread` skips it (then
    // visit sees it with size 0). True when the walk reached the end of the range.
    template <typename Visit>
    bool WalkBlocks(std::int64_t offset, std::int64_t length, Visit visit,
                    UnreadBlock unread = UnreadBlock::EndsWalk);
    void Close();

    platform::File m_hFile;
};

template <typename Visit>
bool CFile64::WalkBlocks(std::int64_t offset, std::int64_t length, Visit visit,
                         UnreadBlock unread) {
    std::vector<std::uint8_t> block(kBlockSize);
    const std::int64_t end = offset + std::max<std::int64_t>(length, 0);
    for (std::int64_t at = offset; at < end; at += kBlockSize) {
        const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, end - at));
        const std::uint32_t got = ReadAt(at, block.data(), want);
        if (got == 0 && unread == UnreadBlock::EndsWalk) {
            return false;
        }
        if (!visit(static_cast<const std::uint8_t*>(block.data()), got, at)) {
            return false;
        }
    }
    return true;
}

}  // namespace engine
