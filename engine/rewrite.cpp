#include <vector>

#include "engine/repair_engine.h"

namespace engine {

void RewriteContentPart(const std::wstring& source, const std::wstring& target) {
    platform::File in = platform::File::OpenRead(source);
    if (!in.IsOpen()) {
        return;  // nothing salvaged: the document is rebuilt without its content part
    }
    platform::File out = platform::File::Create(target, /*readWrite=*/true);
    if (!out.IsOpen()) {
        return;
    }
    const std::int64_t length = in.Size();
    if (length <= 0) {
        return;
    }
    // Block by block, each read at its own offset, through one buffer. A read or write that
    // fails ends the copy; the part keeps what was written and the repair goes on.
    std::vector<std::uint8_t> buffer(kBlockSize);
    for (std::int64_t offset = 0; offset < length; offset += kBlockSize) {
        const std::int64_t left = length - offset;
        const std::size_t want = left < kBlockSize ? static_cast<std::size_t>(left) : kBlockSize;
        if (!in.Seek(offset)) {
            return;
        }
        const std::int64_t got = in.Read(buffer.data(), want);
        if (got <= 0 || !out.Write(buffer.data(), static_cast<std::size_t>(got)) ||
            static_cast<std::size_t>(got) != want) {
            return;
        }
    }
}

}  // namespace engine
