#include "engine/member_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

namespace engine {

namespace {

// Read at each local header: its fixed part, the name and (mostly) the extra field.
constexpr std::uint32_t kHeaderReadSize = 512;
// A header is read only when this much of the file lies at and after its offset.
constexpr std::int64_t kMinHeaderRoom = 32;

// Every signature starts with 'P'; memchr finds the candidates much faster than a byte loop,
// which matters for large stretches of picture data. Positions at or after `end` are not
// examined.
template <typename OnMatch>
void ForEachSignatureLead(const std::uint8_t* block, std::uint32_t begin, std::uint32_t end,
                          OnMatch onMatch) {
    std::uint32_t j = begin;
    while (j < end) {
        const void* hit = std::memchr(block + j, zip::kSignatureLead, end - j);
        if (hit == nullptr) {
            return;
        }
        j = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - block);
        // j < end <= length - 4, so the four bytes at j lie inside the block.
        if (!onMatch(j)) {
            return;
        }
        ++j;
    }
}

// The end (exclusive) of the positions examined in a block of `length` bytes: the last
// four positions are left out, so a signature that starts there, or straddles two blocks,
// is not seen.
std::uint32_t ExaminedEnd(std::uint32_t length) {
    return length > 4 ? length - 4 : 0;
}

bool IsStopSignature(std::uint32_t signature) {
    return signature == zip::kLocalHeaderSig || signature == zip::kDescriptorSig;
}

bool IsDirectorySignature(std::uint32_t signature) {
    return signature == zip::kCentralRecordSig || signature == zip::kEndRecordSig;
}

}  // namespace

void ScanFile(CFile64& file, const SignatureFound& found) {
    // The seam holds the four positions a block leaves out at its end and, once the next
    // block is read, that block's first three bytes.
    std::uint8_t seam[8];
    std::uint32_t seamPositions = 0;
    std::int64_t seamOffset = 0;
    auto checkSeam = [&](std::uint32_t bytes) {
        for (std::uint32_t i = 0; i < seamPositions && i + 4 <= bytes; ++i) {
            const std::uint32_t signature = zip::Get32(seam + i);
            if (IsDirectorySignature(signature)) {
                found(signature, seamOffset + i);
            }
        }
        seamPositions = 0;
    };

    file.WalkBlocks(
        0, file.GetLength(),
        [&](const std::uint8_t* block, std::uint32_t got, std::int64_t offset) {
            if (seamPositions > 0) {
                std::uint32_t bytes = seamPositions;
                if (seamOffset + seamPositions == offset) {
                    const std::uint32_t more = std::min<std::uint32_t>(3, got);
                    std::memcpy(seam + seamPositions, block, more);
                    bytes += more;
                }
                checkSeam(bytes);
            }
            const std::uint32_t examinedEnd = ExaminedEnd(got);
            ForEachSignatureLead(block, 0, examinedEnd, [&](std::uint32_t j) {
                const std::uint32_t signature = zip::Get32(block + j);
                if (IsStopSignature(signature) || IsDirectorySignature(signature)) {
                    found(signature, offset + j);
                }
                return true;
            });
            seamPositions = got - examinedEnd;
            seamOffset = offset + examinedEnd;
            std::memcpy(seam, block + examinedEnd, seamPositions);
            return true;
        },
        UnreadBlock::IsSkipped);
    checkSeam(seamPositions);
}

bool FindNextSignature(const std::uint8_t* block, std::uint32_t& length, std::uint32_t start) {
    bool found = false;
    ForEachSignatureLead(block, start, ExaminedEnd(length), [&](std::uint32_t j) {
        if (IsStopSignature(zip::Get32(block + j))) {
            length = j;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

bool ReadLocalHeader(CFile64& file, std::int64_t headerOffset, LocalHeaderInfo& info,
                     std::wstring& name, std::int64_t& dataOffset) {
    const std::int64_t size = file.GetLength();
    if (headerOffset < 0 || size - headerOffset < kMinHeaderRoom) {
        return false;
    }
    // Zero-filled, so that a name running past a short read ends at the first unread byte.
    std::uint8_t header[kHeaderReadSize] = {};
    if (file.ReadAt(headerOffset, header, kHeaderReadSize) < zip::local::kFixedSize) {
        return false;
    }
    info = zip::DecodeLocalHeader(header);
    if (info.nameLength > kMaxNameLength) {
        return false;
    }
    const char* nameBytes = reinterpret_cast<const char*>(header + zip::local::kFixedSize);
    const std::size_t nameEnd = std::find(nameBytes, nameBytes + info.nameLength, '\0') - nameBytes;
    name = platform::AnsiToWide(std::string_view(nameBytes, nameEnd));
    dataOffset = headerOffset + static_cast<std::int64_t>(zip::local::kFixedSize) +
                 info.nameLength + info.extraLength;
    return true;
}

}  // namespace engine
