// Helpers for the ZipWriter tests: source files, a walk over a written archive that finds
// every record through the end record and the central directory, raw inflate, and unzip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zip_result_name.h"
#include "zip/zip_result.h"

namespace writertest {

using testsupport::Bytes;

// Deterministic bytes that deflate cannot shrink.
Bytes NoiseBytes(std::size_t n, std::uint32_t seed = 1);
// Text that deflates well, n bytes long.
Bytes ProseBytes(std::size_t n);

// Writes a source file under the folder and returns its path.
std::wstring WriteSource(const testsupport::TempDir& dir, const std::wstring& name,
                         const Bytes& content);

// Sets a file's last-write and last-access times (seconds since 1970, UTC).
bool SetFileTimes(const std::wstring& path, std::int64_t unixSeconds);

// One member as the central directory describes it, with where its records lie.
struct MemberRecords {
    std::size_t central = 0;  // offset of the central record
    std::size_t local = 0;    // offset of the local header, from the central record
    std::size_t data = 0;     // first byte of the member data (after name and local extra)
    std::string name;         // from the central record
};

struct ArchiveRecords {
    std::size_t end = 0;  // offset of the end record
    std::vector<MemberRecords> members;
};

// Finds the records of an archive whose end record closes the bytes (no comment). The
// bytes may be the archive's tail from `base` on; offsets in the result are then positions
// in the bytes. A structure that does not add up fails the current test.
ArchiveRecords FindRecords(const Bytes& archive, std::uint64_t base = 0);

// The archive's bytes, or an empty vector (and a failed test) when it cannot be read.
Bytes ReadArchive(const std::wstring& path);

// Bytes from `offset` to the end of a file, for archives too large to read whole.
Bytes ReadTail(const std::wstring& path, std::uint64_t offset);
std::uint64_t FileLength(const std::wstring& path);

// A member to write: its archive name and the content of its source file.
struct SourceMember {
    std::wstring name;
    Bytes content;
};

// Writes the archive at `archive` from the members (each source a file of its own under
// the folder), expecting every step to succeed; returns the archive's bytes.
Bytes WriteArchive(const testsupport::TempDir& dir, const std::wstring& archive,
                   const std::vector<SourceMember>& members);

// Raw-inflates `size` bytes at `pos`; nullopt when the stream is not exactly one complete
// deflate stream of that length.
std::optional<Bytes> RawInflate(const Bytes& bytes, std::size_t pos, std::size_t size);

// Runs "unzip -t" on the archive: a failure, with unzip's output, unless unzip reports
// success without warnings.
bool UnzipAvailable();
::testing::AssertionResult UnzipTestPasses(const std::wstring& archive);

}  // namespace writertest
