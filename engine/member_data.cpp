#include "engine/member_data.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "zip/crc32.h"

namespace engine {

InflateProbe ProbeInflate(CFile64& file, std::int64_t offset, std::int64_t length,
                          std::uint64_t cap) {
    InflateProbe probe;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        probe.failed = true;
        return probe;
    }
    std::vector<std::uint8_t> output(kBlockSize);
    // One inflate call into the output buffer. False when the probe is over: the stream
    // ended or broke, no progress could be made (the input ran out), or the cap was reached.
    auto step = [&] {
        const std::uint64_t room =
            std::min<std::uint64_t>(kBlockSize, cap - static_cast<std::uint64_t>(probe.produced));
        zs.next_out = output.data();
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_SYNC_FLUSH);
        const auto made = static_cast<uInt>(room - zs.avail_out);
        probe.crc = zip::Crc32(probe.crc, output.data(), made);
        probe.produced += made;
        if (rc == Z_STREAM_END) {
            probe.ended = true;
            return false;
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            probe.failed = true;
            return false;
        }
        return rc != Z_BUF_ERROR && static_cast<std::uint64_t>(probe.produced) < cap;
    };
    if (cap > 0) {
        const std::int64_t left =
            std::max<std::int64_t>(0, std::min(length, file.GetLength() - offset));
        bool over = false;
        const bool allRead = file.WalkBlocks(
            offset, left, [&](const std::uint8_t* data, std::uint32_t size, std::int64_t) {
                zs.next_in = const_cast<Bytef*>(data);
                zs.avail_in = size;
                do {
                    if (!step()) {
                        over = true;
                        return false;
                    }
                } while (zs.avail_in > 0);
                return true;
            });
        // Every byte went in: what the stream still holds comes out now. A read that failed
        // ends the output where it is.
        if (allRead && !over) {
            while (step()) {
            }
        }
    }
    inflateEnd(&zs);
    return probe;
}

std::uint32_t CrcOfRange(CFile64& file, std::int64_t offset, std::int64_t length) {
    std::uint32_t crc = 0;
    file.WalkBlocks(offset, length,
                    [&](const std::uint8_t* data, std::uint32_t size, std::int64_t) {
                        crc = zip::Crc32(crc, data, size);
                        return true;
                    });
    return crc;
}

}  // namespace engine
