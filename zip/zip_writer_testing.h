// Test-only access to ZipWriter's limits. Not for use by the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

class ZipWriter;

struct ZipWriterTesting {
    // Makes the next record of a freshly created archive start at `offset` bytes into the
    // file. The bytes before it are left as a hole (sparse on most file systems) and count
    // as written, so the 4 GiB limit can be reached without writing 4 GiB. False unless the
    // archive is open and still empty.
    static bool StartAt(ZipWriter& writer, std::uint64_t offset);

    // Lowers the largest value that any offset or size of the archive may take (normally
    // 0xFFFFFFFF, the most a 32-bit field holds), so that the limits on a member's
    // uncompressed size can be reached with small files.
    static void SetFieldLimit(ZipWriter& writer, std::uint64_t limit);

    // Lowers the number of members an archive may hold (normally 65535, the most the end
    // record's 16-bit counts hold).
    static void SetMemberLimit(ZipWriter& writer, std::size_t limit);
};

}  // namespace zip
