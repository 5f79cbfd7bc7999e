/*
 * Builds test inputs for the zip writer tests: pseudo-random noise or compressible markup-like
 * text, written to source files in a temporary folder. WriteArchive feeds those files through
 * zip::ZipWriter and reads the finished archive back. FindRecords then walks the end record and
 * the central directory to locate each member's headers and data. RawInflate and CountBlockKinds
 * decode that data with zlib, and the unzip helpers check the archive with an external tool.
 * Helpers that read archives report problems as non-fatal gtest failures and return whatever they
 * have so far.
 */
#include "tests/zip_writer/writer_test_util.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "zip/zip_writer.h"

namespace writertest {

using testsupport::Get16;
using testsupport::Get32;

Bytes NoiseBytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    testsupport::Xorshift32 random = testsupport::Xorshift32::FromSeed(seed);
    for (auto& b : out) {
        // Each byte is the top 8 bits of the next generator value, so the seed alone decides the
        // content.
        b = static_cast<std::uint8_t>(random.Next() >> 24);
    }
    return out;
}

Bytes ProseBytes(std::size_t n) {
    static const std::string kLine =
        "<text:p text:style-name=\"P1\">The quick brown fox jumps over the lazy dog.</text:p>\n";
    Bytes out;
    out.reserve(n);
    // The line repeats until n bytes are filled, but every 997th position is a digit that counts
    // up modulo 10: i = 0 gives '0', i = 997 gives '1', and i = 9970 gives '0' again.
    for (std::size_t i = 0; out.size() < n; ++i) {
        const char c = kLine[i % kLine.size()];
        // A counter now and then keeps the text from being one repeated line.
        out.push_back(static_cast<std::uint8_t>(i % 997 == 0 ? '0' + (i / 997) % 10 : c));
    }
    return out;
}

std::wstring WriteSource(const testsupport::TempDir& dir, const std::wstring& name,
                         const Bytes& content) {
    const std::wstring path = dir.Join(name);
    EXPECT_TRUE(testsupport::WriteFileBytes(path, content));
    return path;
}

bool SetFileTimes(const std::wstring& path, std::int64_t unixSeconds) {
    platform::File f = platform::File::OpenRead(path);
    const platform::FileTime t = platform::FileTimeFromUnix(unixSeconds);
    // Returns false if the file could not be opened or SetTimes failed; the same time is passed
    // for both time arguments.
    return f.IsOpen() && f.SetTimes(0, t, t);
}

Bytes WriteArchive(const testsupport::TempDir& dir, const std::wstring& archive,
                   const std::vector<SourceMember>& members) {
    zip::ZipWriter writer;
    EXPECT_EQ(writer.Create(archive), zip::ZipResult::Ok);
    // Each member gets its own source file named by its index, so archive names need not be valid
    // file names and duplicate names do not collide.
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::wstring source =
            WriteSource(dir, L"source-" + std::to_wstring(i), members[i].content);
        EXPECT_EQ(writer.AddFile(members[i].name, source), zip::ZipResult::Ok);
    }
    EXPECT_EQ(writer.Close(), zip::ZipResult::Ok);
    return ReadArchive(archive);
}

ArchiveRecords FindRecords(const Bytes& a, std::uint64_t base) {
    namespace c = testsupport::central;
    namespace e = testsupport::endrec;
    namespace l = testsupport::local;
    ArchiveRecords r;
    // The end record is looked for only in the last kFixedSize bytes, so an archive comment would
    // make this fail.
    if (a.size() < e::kFixedSize) {
        ADD_FAILURE() << "archive of " << a.size() << " bytes has no room for an end record";
        return r;
    }
    r.end = a.size() - e::kFixedSize;
    if (Get32(a, r.end) != testsupport::kEndRecordSig) {
        ADD_FAILURE() << "no end record signature at " << r.end;
        return r;
    }
    const std::size_t count = Get16(a, r.end + e::kTotalEntries);
    const std::uint32_t centralOffset = Get32(a, r.end + e::kCentralOffset);
    if (centralOffset < base) {
        ADD_FAILURE() << "central directory at " << centralOffset << ", before " << base;
        return r;
    }
    // Offsets in the archive are absolute; subtracting base lets `a` be a tail read from base, as
    // ReadTail returns.
    std::size_t pos = centralOffset - base;
    for (std::size_t i = 0; i < count; ++i) {
        // `pos > r.end` is tested first so that `r.end - pos` cannot wrap.
        if (pos > r.end || r.end - pos < c::kFixedSize ||
            Get32(a, pos) != testsupport::kCentralRecordSig) {
            ADD_FAILURE() << "central record " << i << " missing at " << pos;
            return r;
        }
        MemberRecords m;
        m.central = pos;
        const std::size_t nameLength = Get16(a, pos + c::kNameLength);
        m.name.assign(a.begin() + pos + c::kFixedSize,
                      a.begin() + pos + c::kFixedSize + nameLength);
        const std::uint32_t localOffset = Get32(a, pos + c::kLocalHeaderOffset);
        // If localOffset < base this wraps, but the first test below catches that case before
        // m.local is used.
        m.local = localOffset - base;
        if (localOffset < base || m.local + l::kFixedSize > a.size() ||
            Get32(a, m.local) != testsupport::kLocalHeaderSig) {
            ADD_FAILURE() << "member " << m.name << ": no local header at " << m.local;
            return r;
        }
        // Data starts after the local header's own name and extra lengths, which may differ from
        // the central record's.
        m.data = m.local + l::kFixedSize + Get16(a, m.local + l::kNameLength) +
                 Get16(a, m.local + l::kExtraLength);
        r.members.push_back(m);
        pos += c::kFixedSize + nameLength + Get16(a, pos + c::kExtraLength) +
               Get16(a, pos + c::kCommentLength);
    }
    // Records must be packed back to back, so the walk must land exactly on the end record.
    if (pos != r.end) {
        ADD_FAILURE() << "central directory ends at " << pos << ", end record at " << r.end;
    }
    return r;
}

Bytes ReadArchive(const std::wstring& path) {
    auto bytes = testsupport::ReadFileBytes(path);
    // An unreadable archive yields an empty result plus a failure, which FindRecords then reports
    // as too short.
    if (!bytes) {
        ADD_FAILURE() << "cannot read the archive";
        return {};
    }
    return *bytes;
}

Bytes ReadTail(const std::wstring& path, std::uint64_t offset) {
    std::ifstream in(platform::ToNative(path), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // Everything from offset to the end of the file, ready for FindRecords with the same value as
    // base.
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return out;
}

std::uint64_t FileLength(const std::wstring& path) {
    // Asked of the folder entry rather than by opening the file: the writer holds the
    // archive open with share mode 0 on Windows.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(testsupport::FsPath(path), ec);
    // Any error reads as length 0.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::optional<Bytes> RawInflate(const Bytes& bytes, std::size_t pos, std::size_t size) {
    if (pos > bytes.size() || bytes.size() - pos < size) {
        return std::nullopt;
    }
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or trailer, which is the form
    // zip members store.
    if (inflateInit2(&z, -15) != Z_OK) {
        return std::nullopt;
    }
    Bytes in(bytes.begin() + pos, bytes.begin() + pos + size);
    Bytes out;
    std::uint8_t piece[4096];
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    do {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        rc = inflate(&z, Z_NO_FLUSH);
        // Whatever inflate produced this round is kept, even when it also reported an error.
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    } while (rc == Z_OK);  // Z_BUF_ERROR: the input ended before the stream did
    // nullopt unless the stream ends exactly at pos + size: truncated input and leftover bytes
    // both fail.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

BlockKinds CountBlockKinds(const Bytes& bytes, std::size_t pos, std::size_t size) {
    BlockKinds kinds;
    if (pos > bytes.size() || bytes.size() - pos < size) {
        return kinds;
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        return kinds;
    }
    const std::uint8_t* const in = bytes.data() + pos;
    // The 3-bit header of a block that starts `bit` bits into the stream: its type, 0 for
    // stored.
    auto typeAt = [&](std::size_t bit) {
        unsigned header = 0;
        for (int i = 0; i < 3 && bit / 8 < size; ++i, ++bit) {
            // Deflate packs bits from the low end of each byte. Bit 0 is the final-block flag and
            // bits 1 and 2 the type, so a first byte of 0x01 gives header 1 and type 0, a final
            // stored block.
            header |= ((in[bit / 8] >> (bit % 8)) & 1u) << i;
        }
        return header >> 1;
    };
    std::uint8_t out[4096];
    z.next_in = const_cast<std::uint8_t*>(in);
    z.avail_in = static_cast<uInt>(size);
    unsigned type = size > 0 ? typeAt(0) : 0;
    int rc = Z_OK;
    do {
        z.next_out = out;
        z.avail_out = sizeof out;
        // Z_BLOCK stops at the end of every block.
        rc = inflate(&z, Z_BLOCK);
        const std::size_t have = sizeof out - z.avail_out;
        (type == 0 ? kinds.storedBytes : kinds.codedBytes) += have;
        // Bit 128 of data_type means inflate stopped at a block boundary. The low 3 bits count
        // unused bits in the last byte taken, so with 10 bytes used and 3 unused the next header
        // starts at bit 77.
        if ((z.data_type & 128) != 0 && rc == Z_OK) {
            (type == 0 ? kinds.storedBlocks : kinds.codedBlocks) += 1;
            const std::size_t used = size - z.avail_in;
            type = typeAt(used * 8 - static_cast<std::size_t>(z.data_type & 7));
        }
    } while (rc == Z_OK);
    // The last block ends with Z_STREAM_END rather than Z_OK, so it is counted here.
    if (rc == Z_STREAM_END) {
        (type == 0 ? kinds.storedBlocks : kinds.codedBlocks) += 1;
    }
    kinds.whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return kinds;
}

bool UnzipAvailable() {
    // True only if a shell finds unzip on the PATH.
    return std::system("command -v unzip >/dev/null 2>&1") == 0;
}

::testing::AssertionResult UnzipTestPasses(const std::wstring& archive) {
    // 2>&1 sends unzip's messages into the pipe as well, so a failure can show them.
    const std::string command = "unzip -t '" + platform::ToNative(archive) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return ::testing::AssertionFailure() << "cannot run unzip";
    }
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    // pclose gives the command's wait status, so any nonzero value counts as a failed test.
    const int status = pclose(pipe);
    if (status != 0) {
        return ::testing::AssertionFailure() << "unzip -t exit status " << status << ":\n"
                                             << output;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace writertest
