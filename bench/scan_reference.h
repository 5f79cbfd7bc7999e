// The signature scan written out byte by byte: the plain definition the engine's scan must
// agree with. The file is taken in 64 KiB blocks at fixed offsets; in a block of L bytes
// every position j < L - 4 is compared with both signatures, so a signature that starts in
// the last four bytes of a block, or straddles two blocks, is not recorded.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zip/zip_format.h"

namespace bench {

struct ScanResult {
    std::vector<std::int64_t> localHeaders;
    std::vector<std::int64_t> descriptors;
};

inline void ReferenceScanBlock(const std::uint8_t* block, std::uint32_t length, std::int64_t offset,
                               ScanResult& result) {
    static constexpr auto kLocal = zip::SignatureBytes(zip::kLocalHeaderSig);
    static constexpr auto kDescriptor = zip::SignatureBytes(zip::kDescriptorSig);
    for (std::uint32_t j = 0; j + 4 < length; ++j) {
        if (std::memcmp(block + j, kLocal.data(), 4) == 0) {
            result.localHeaders.push_back(offset + j);
        }
        if (std::memcmp(block + j, kDescriptor.data(), 4) == 0) {
            result.descriptors.push_back(offset + j);
        }
    }
}

// Bytes held in memory, cut into blocks the way the scan cuts the file.
inline ScanResult ReferenceScan(const std::uint8_t* bytes, std::int64_t size) {
    constexpr std::int64_t kBlock = 65536;
    ScanResult result;
    for (std::int64_t offset = 0; offset < size; offset += kBlock) {
        const auto length =
            static_cast<std::uint32_t>(size - offset < kBlock ? size - offset : kBlock);
        ReferenceScanBlock(bytes + offset, length, offset, result);
    }
    return result;
}

// The file read block by block at fixed offsets; false when it cannot be read.
inline bool ReferenceScanFile(const std::string& path, ScanResult& result) {
    constexpr std::int64_t kBlock = 65536;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> block(kBlock);
    bool ok = true;
    for (std::int64_t offset = 0;; offset += kBlock) {
        const ssize_t got = ::pread(fd, block.data(), kBlock, offset);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        ReferenceScanBlock(block.data(), static_cast<std::uint32_t>(got), offset, result);
    }
    ::close(fd);
    return ok;
}

}  // namespace bench
