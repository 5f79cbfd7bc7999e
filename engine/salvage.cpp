// Salvage of members from the raw bytes of a damaged document.
//
// No directory structure of the damaged archive is trusted. The file is read as plain bytes
// in 64 KiB blocks at absolute offsets; every local file header and data descriptor is found
// by its signature alone. A deflated member is then wrapped in a small archive of its own,
// temp12temp.zip, with a central record and an end record made up here, so that the ZIP
// reader can inflate it like the member of any healthy archive.
//
// The same pass notes where central directory records and end records lie. They are not
// trusted to find members; they only add what a member's own header leaves out (see
// central_evidence.cpp).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/repair_engine.h"

namespace engine {

namespace {

constexpr std::uint8_t kLocalHeaderSig[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr std::uint8_t kDescriptorSig[4] = {0x50, 0x4B, 0x07, 0x08};

constexpr std::uint16_t kFlagDescriptor = 0x0008;
// Written as the uncompressed size when it is unknown: the reader then inflates the member
// until its stream ends or breaks.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

constexpr std::uint32_t kLocalFixedSize = 30;
constexpr std::uint32_t kCentralFixedSize = 46;
constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint32_t kDescriptorSize = 16;
constexpr std::uint32_t kHeaderReadSize = 512;
constexpr std::uint32_t kMaxNameLength = 260;
// A header is read only when this much of the file lies at and after its offset.
constexpr std::int64_t kMinHeaderRoom = 32;

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Every signature starts with 'P'; memchr finds the candidates much faster than a byte loop,
// which matters for large stretches of picture data. Positions at or after `end` are not
// examined.
template <typename OnMatch>
void ForEachSignature(const std::uint8_t* block, std::uint32_t begin, std::uint32_t end,
                      OnMatch onMatch) {
    std::uint32_t j = begin;
    while (j < end) {
        const void* hit = std::memchr(block + j, 0x50, end - j);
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

// The one-member archive cannot describe a copy whose size, or whose directory offset plus
// the records behind it, does not fit the format's 32-bit fields.
std::int64_t MaxSingleMemberCopy(std::uint32_t nameLength) {
    return static_cast<std::int64_t>(0xFFFFFFFFu) - kCentralFixedSize - nameLength - kEndRecordSize;
}

}  // namespace

bool FindNextSignature(const std::uint8_t* block, std::uint32_t& length, std::uint32_t start) {
    bool found = false;
    ForEachSignature(block, start, ExaminedEnd(length), [&](std::uint32_t j) {
        if (std::memcmp(block + j, kLocalHeaderSig, 4) == 0 ||
            std::memcmp(block + j, kDescriptorSig, 4) == 0) {
            length = j;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

void CRepairEngine::ScanSignatures() {
    const std::int64_t size = m_file.GetLength();
    std::vector<std::uint8_t> block(kBlockSize);

    // Central records and end records are also looked for in the four positions that the
    // scan leaves out at the end of every block, across the seam into the next block: one
    // missed there could cost a member whose local header is gone. The seam holds those
    // positions' bytes and, once the next block is read, its first three bytes.
    std::uint8_t seam[8];
    std::uint32_t seamPositions = 0;
    std::int64_t seamOffset = 0;
    auto noteDirectorySignature = [&](const std::uint8_t* p, std::int64_t at) {
        if (p[0] != 0x50 || p[1] != 0x4B) {
            return;
        }
        if (p[2] == 0x01 && p[3] == 0x02) {
            m_centralRecordOffsets.push_back(at);
        } else if (p[2] == 0x05 && p[3] == 0x06) {
            m_endRecordOffsets.push_back(at);
        }
    };
    auto checkSeam = [&](std::uint32_t bytes) {
        for (std::uint32_t i = 0; i < seamPositions && i + 4 <= bytes; ++i) {
            noteDirectorySignature(seam + i, seamOffset + i);
        }
        seamPositions = 0;
    };

    // Blocks lie at fixed offsets and never overlap; of a short read only the bytes that
    // came back are examined, and the next block still starts where it would have.
    for (std::int64_t offset = 0; offset < size; offset += kBlockSize) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, size - offset));
        m_file.Seek(offset);
        const std::uint32_t got = m_file.Read(block.data(), want);
        if (seamPositions > 0) {
            std::uint32_t bytes = seamPositions;
            if (seamOffset + seamPositions == offset) {
                const std::uint32_t more = std::min<std::uint32_t>(3, got);
                std::memcpy(seam + seamPositions, block.data(), more);
                bytes += more;
            }
            checkSeam(bytes);
        }
        const std::uint32_t examinedEnd = ExaminedEnd(got);
        ForEachSignature(block.data(), 0, examinedEnd, [&](std::uint32_t j) {
            if (block[j + 1] != 0x4B) {
                return true;
            }
            const std::uint8_t c = block[j + 2];
            const std::uint8_t d = block[j + 3];
            if (c == 0x03 && d == 0x04) {
                m_localHeaderOffsets.push_back(offset + j);
            } else if (c == 0x07 && d == 0x08) {
                m_descriptorOffsets.push_back(offset + j);
            } else if (c == 0x01 && d == 0x02) {
                m_centralRecordOffsets.push_back(offset + j);
            } else if (c == 0x05 && d == 0x06) {
                m_endRecordOffsets.push_back(offset + j);
            }
            return true;
        });
        seamPositions = got - examinedEnd;
        seamOffset = offset + examinedEnd;
        std::memcpy(seam, block.data() + examinedEnd, seamPositions);
    }
    checkSeam(seamPositions);
}

bool CRepairEngine::ReadLocalHeader(std::int64_t headerOffset, LocalHeaderInfo& info,
                                    std::wstring& name, std::int64_t& dataOffset) {
    const std::int64_t size = m_file.GetLength();
    if (headerOffset < 0 || size - headerOffset < kMinHeaderRoom) {
        return false;
    }
    // Zero-filled, so that a name running past a short read ends at the first unread byte.
    std::uint8_t header[kHeaderReadSize] = {};
    m_file.Seek(headerOffset);
    if (m_file.Read(header, kHeaderReadSize) < kLocalFixedSize) {
        return false;
    }
    info.signature = Get32(header);
    info.versionNeeded = Get16(header + 4);
    info.flags = Get16(header + 6);
    info.method = Get16(header + 8);
    info.modTime = Get16(header + 10);
    info.modDate = Get16(header + 12);
    info.crc32 = Get32(header + 14);
    info.compressedSize = Get32(header + 18);
    info.uncompressedSize = Get32(header + 22);
    info.nameLength = Get16(header + 26);
    info.extraLength = Get16(header + 28);
    if (info.nameLength > kMaxNameLength) {
        return false;
    }
    const char* nameBytes = reinterpret_cast<const char*>(header + kLocalFixedSize);
    const std::size_t nameEnd = std::find(nameBytes, nameBytes + info.nameLength, '\0') - nameBytes;
    name = platform::AnsiToWide(std::string_view(nameBytes, nameEnd));
    dataOffset = headerOffset + kLocalFixedSize + info.nameLength + info.extraLength;
    return true;
}

void CRepairEngine::FindDescriptor(std::int64_t dataOffset, std::uint32_t& crc32,
                                   std::uint32_t& compressedSize, std::uint32_t& uncompressedSize) {
    const auto it = std::find_if(m_descriptorOffsets.begin(), m_descriptorOffsets.end(),
                                 [&](std::int64_t offset) { return offset > dataOffset; });
    if (it == m_descriptorOffsets.end()) {
        return;
    }
    std::uint8_t record[kDescriptorSize];
    m_file.Seek(*it);
    // A descriptor cut off by the end of the file tells nothing reliable.
    if (m_file.Read(record, kDescriptorSize) != kDescriptorSize) {
        return;
    }
    crc32 = Get32(record + 4);
    compressedSize = Get32(record + 8);
    uncompressedSize = Get32(record + 12);
}

namespace {

// Walks the member's bytes from its local header up to the next signature (or the end of the
// file) in 64 KiB blocks, handing each piece to `sink`; no more than maxBytes are walked when
// maxBytes is not negative. Returns the number of bytes walked, or -1 when `sink` refused a
// piece.
template <typename Sink>
std::int64_t WalkMemberCopy(CFile64& file, std::int64_t headerOffset, std::int64_t maxBytes,
                            bool stopAtSignature, std::vector<std::uint8_t>& block, Sink sink) {
    const std::int64_t size = file.GetLength();
    std::int64_t position = headerOffset;
    std::int64_t copied = 0;
    bool first = true;
    while (position < size && (maxBytes < 0 || copied < maxBytes)) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, size - position));
        file.Seek(position);
        std::uint32_t length = file.Read(block.data(), want);
        if (length == 0) {
            break;
        }
        // The first block begins with the member's own signature. The block is searched
        // whole before it is cut at the limit, so the limit never moves a stop.
        bool stop = stopAtSignature && FindNextSignature(block.data(), length, first ? 1 : 0);
        first = false;
        if (maxBytes >= 0 && maxBytes - copied <= length) {
            length = static_cast<std::uint32_t>(maxBytes - copied);
            stop = true;
        }
        if (!sink(block.data(), length, copied)) {
            return -1;
        }
        copied += length;
        if (stop) {
            break;
        }
        position += length;
    }
    return copied;
}

// A local header written without a trailing descriptor states its member's sizes. A deflated
// member cannot be 0 bytes long, so a header that says so states nothing.
bool StatesSizes(const LocalHeaderInfo& info) {
    return (info.flags & kFlagDescriptor) == 0 && !(info.method == 8 && info.compressedSize == 0);
}

// Where the local header of the member whose data begins at dataOffset lies.
std::int64_t HeaderOffsetOf(const LocalHeaderInfo& info, std::int64_t dataOffset) {
    return dataOffset - kLocalFixedSize - info.nameLength - info.extraLength;
}

}  // namespace

bool CRepairEngine::CentralRecordFor(std::int64_t headerOffset, MemberRecord& record) const {
    const auto it = m_evidence.byLocalHeader.find(headerOffset);
    if (it == m_evidence.byLocalHeader.end()) {
        return false;
    }
    record = it->second;
    return true;
}

std::int64_t CRepairEngine::DataLimit(const LocalHeaderInfo& info, std::int64_t dataOffset) const {
    // A copy that runs on over other bytes is cut at the recorded compressed size: the last
    // member of an archive written without descriptors runs on over the central directory.
    std::int64_t limit = -1;
    MemberRecord central;
    const std::int64_t headerOffset = HeaderOffsetOf(info, dataOffset);
    if (StatesSizes(info)) {
        limit = info.compressedSize;
    } else if (CentralRecordFor(headerOffset, central)) {
        limit = central.compressedSize;
    }
    // Nor does the copy run into a directory that survived: the member was cut short there.
    const auto& starts = m_evidence.directoryStarts;
    const auto next = std::lower_bound(starts.begin(), starts.end(), dataOffset);
    if (next != starts.end() && (limit < 0 || *next - dataOffset < limit)) {
        limit = *next - dataOffset;
    }
    return limit;
}

bool CRepairEngine::SpendOnChecks(std::int64_t bytes) {
    const std::int64_t budget = 8 * m_file.GetLength() + (std::int64_t{256} << 20);
    if (bytes < 0 || m_verifiedBytes + bytes > budget) {
        return false;
    }
    m_verifiedBytes += bytes;
    return true;
}

std::int64_t CRepairEngine::VerifiedDataLength(const LocalHeaderInfo& info, std::int64_t dataOffset,
                                               MemberOutcome& facts) {
    if ((info.method != 0 && info.method != 8) || dataOffset < 0) {
        return -1;
    }
    struct Candidate {
        std::int64_t length;
        std::uint32_t crc32;
        std::uint32_t uncompressedSize;
    };
    std::vector<Candidate> candidates;
    if (StatesSizes(info)) {
        candidates.push_back({info.compressedSize, info.crc32, info.uncompressedSize});
    }
    // The member's own descriptor follows its data and states the distance to it; the first
    // one that does is taken.
    constexpr int kDescriptorsTried = 16;
    int tried = 0;
    for (const std::int64_t at : m_descriptorOffsets) {
        if (at < dataOffset) {
            continue;
        }
        if (at - dataOffset > 0xFFFFFFFFLL || ++tried > kDescriptorsTried) {
            break;
        }
        std::uint8_t record[kDescriptorSize];
        m_file.Seek(at);
        if (m_file.Read(record, kDescriptorSize) == kDescriptorSize &&
            Get32(record + 8) == static_cast<std::uint64_t>(at - dataOffset)) {
            candidates.push_back({at - dataOffset, Get32(record + 4), Get32(record + 12)});
            break;
        }
    }
    MemberRecord central;
    if (CentralRecordFor(HeaderOffsetOf(info, dataOffset), central)) {
        candidates.push_back({central.compressedSize, central.crc32, central.uncompressedSize});
    }

    const std::int64_t room = m_file.GetLength() - dataOffset;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        const bool seen =
            std::any_of(candidates.begin(), candidates.begin() + i, [&](const auto& o) {
                return o.length == c.length && o.crc32 == c.crc32 &&
                       o.uncompressedSize == c.uncompressedSize;
            });
        if (seen || c.length > room || (info.method == 0 && c.length != c.uncompressedSize) ||
            (info.method == 8 && c.length == 0) ||
            !SpendOnChecks(c.length + (info.method == 8 ? c.uncompressedSize : 0))) {
            continue;
        }
        bool whole = false;
        if (info.method == 0) {
            whole = CrcOfRange(m_file, dataOffset, c.length) == c.crc32;
        } else {
            const InflateProbe probe =
                ProbeInflate(m_file, dataOffset, c.length, std::uint64_t{c.uncompressedSize} + 1);
            whole = probe.ended && !probe.failed && probe.produced == c.uncompressedSize &&
                    probe.crc == c.crc32;
        }
        if (whole) {
            facts.sizeKnown = true;
            facts.crc32 = c.crc32;
            facts.uncompressedSize = c.uncompressedSize;
            return c.length;
        }
    }
    return -1;
}

void CRepairEngine::TakeFacts(const LocalHeaderInfo& info, std::int64_t dataOffset,
                              std::int64_t known, const MemberOutcome& verified,
                              MemberOutcome& outcome) {
    if (known < 0) {
        RecordedFacts(info, dataOffset, outcome);
        return;
    }
    outcome.sizeKnown = true;
    outcome.crc32 = verified.crc32;
    outcome.uncompressedSize = verified.uncompressedSize;
}

void CRepairEngine::RecordedFacts(const LocalHeaderInfo& info, std::int64_t dataOffset,
                                  MemberOutcome& outcome) {
    outcome.sizeKnown = false;
    outcome.crc32 = info.crc32;
    outcome.uncompressedSize = kUnknownSize;
    if (outcome.copied <= 0) {
        return;
    }
    // A descriptor whose compressed size is exactly the data copied belongs to this member.
    std::uint32_t descriptorCrc = 0;
    std::uint32_t descriptorCompressed = 0;
    std::uint32_t descriptorUncompressed = 0;
    FindDescriptor(dataOffset, descriptorCrc, descriptorCompressed, descriptorUncompressed);
    MemberRecord central;
    const std::int64_t headerOffset = HeaderOffsetOf(info, dataOffset);
    if (descriptorCompressed == outcome.copied) {
        outcome.sizeKnown = true;
        outcome.crc32 = descriptorCrc;
        outcome.uncompressedSize = descriptorUncompressed;
    } else if (StatesSizes(info)) {
        outcome.sizeKnown = true;
        outcome.uncompressedSize = info.uncompressedSize;
    } else if (CentralRecordFor(headerOffset, central)) {
        outcome.sizeKnown = true;
        outcome.crc32 = central.crc32;
        outcome.uncompressedSize = central.uncompressedSize;
    }
}

bool CRepairEngine::BuildSingleMemberArchive(const LocalHeaderInfo& info, const std::wstring& name,
                                             std::int64_t dataOffset) {
    MemberOutcome outcome;
    return BuildMemberArchive(info, name, dataOffset, outcome);
}

bool CRepairEngine::BuildMemberArchive(const LocalHeaderInfo& info, const std::wstring& name,
                                       std::int64_t dataOffset, MemberOutcome& outcome) {
    outcome = MemberOutcome{};
    const std::uint32_t headerSize = kLocalFixedSize + info.nameLength + info.extraLength;
    const std::int64_t headerOffset = dataOffset - headerSize;
    if (headerOffset < 0) {
        return false;
    }
    const std::wstring tempFolder = GetTempFolder();
    if (tempFolder.empty()) {
        return false;
    }
    const std::wstring archivePath = tempFolder + kSingleMemberArchiveName;
    platform::File archive = platform::File::Create(archivePath, /*readWrite=*/true);
    if (!archive.IsOpen()) {
        outcome.writeFailed = true;
        return false;
    }
    auto fail = [&] {
        archive.Close();
        platform::DeleteFile(archivePath);
        return false;
    };
    auto writeFailed = [&] {
        outcome.writeFailed = true;
        return fail();
    };

    // A member whose records its data bears out is taken whole; any other up to the next
    // signature and no further than its records allow.
    MemberOutcome verified;
    const std::int64_t known = VerifiedDataLength(info, dataOffset, verified);
    const std::int64_t limit = known >= 0 ? known : DataLimit(info, dataOffset);
    const std::int64_t maxBytes = limit < 0 ? -1 : headerSize + limit;
    std::vector<std::uint8_t> block(kBlockSize);
    const std::int64_t maxCopy = MaxSingleMemberCopy(info.nameLength);
    if (m_file.GetLength() - headerOffset > maxCopy) {
        // Only a member in a file of several GiB gets here. Measure the copy before writing
        // anything, rather than filling the disk with a copy that has to be thrown away.
        const std::int64_t measured =
            WalkMemberCopy(m_file, headerOffset, maxBytes, known < 0, block,
                           [](const std::uint8_t*, std::uint32_t, std::int64_t) { return true; });
        if (measured > maxCopy) {
            return fail();
        }
    }
    bool copyWriteFailed = false;
    const std::int64_t copied = WalkMemberCopy(
        m_file, headerOffset, maxBytes, known < 0, block,
        [&](const std::uint8_t* bytes, std::uint32_t length, std::int64_t copiedSoFar) {
            if (copiedSoFar + length > maxCopy) {
                return false;
            }
            copyWriteFailed = !archive.Write(bytes, length);
            return !copyWriteFailed;
        });
    if (copied < 0) {
        return copyWriteFailed ? writeFailed() : fail();
    }

    const std::int64_t compressedSize = copied - headerSize;
    if (compressedSize <= 0) {
        // Nothing of the member's data is here: the archive stays without a directory, and
        // the reader refuses to open it.
        archive.Close();
        return true;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(copied);
    const auto compressed = static_cast<std::uint32_t>(compressedSize);
    outcome.copied = compressedSize;
    // What the data comes to: a matching descriptor's values, the ones the local header
    // states, or those of a central record of the member. When none is known the size is
    // written as the largest there is, so the member is inflated as far as its data goes.
    TakeFacts(info, dataOffset, known, verified, outcome);

    std::uint8_t central[kCentralFixedSize] = {};
    Put32(central, 0x02014b50);
    Put16(central + 4, info.versionNeeded);
    Put16(central + 6, info.versionNeeded);
    Put16(central + 8, info.flags);
    Put16(central + 10, info.method);
    Put16(central + 12, info.modTime);
    Put16(central + 14, info.modDate);
    Put32(central + 16, outcome.crc32);
    Put32(central + 20, compressed);
    Put32(central + 24, outcome.uncompressedSize);
    Put16(central + 28, info.nameLength);
    // Extra, comment, disk, attributes and the local header offset stay 0.

    // The copied local header gets the same values, so the reader finds both records in
    // agreement whether or not the member was written with a descriptor.
    std::uint8_t patch[12];
    Put32(patch, outcome.crc32);
    Put32(patch + 4, compressed);
    Put32(patch + 8, outcome.uncompressedSize);
    if (!archive.Seek(14) || !archive.Write(patch, sizeof patch)) {
        return writeFailed();
    }

    // The directory carries the name in the same code page the header was read with, so a
    // name with characters beyond ASCII comes back from the reader as it went in. It takes
    // exactly n bytes, zero padded when the name was cut at a zero byte.
    std::string nameBytes = platform::WideToAnsi(name);
    nameBytes.resize(info.nameLength, '\0');

    std::uint8_t end[kEndRecordSize] = {};
    Put32(end, 0x06054b50);
    Put16(end + 8, 1);
    Put16(end + 10, 1);
    Put32(end + 12, kCentralFixedSize + info.nameLength);
    Put32(end + 16, directoryOffset);

    if (!archive.Seek(copied) || !archive.Write(central, sizeof central) ||
        !archive.Write(nameBytes.data(), nameBytes.size()) || !archive.Write(end, sizeof end)) {
        return writeFailed();
    }
    archive.Close();
    return true;
}

bool CRepairEngine::BuildArchiveFromRecord(const CentralRecordInfo& record, std::int64_t dataOffset,
                                           std::int64_t available, MemberOutcome& outcome) {
    const std::uint32_t n = record.nameLength;
    if (dataOffset < 0 || available <= 0 ||
        available > MaxSingleMemberCopy(n) - kLocalFixedSize - n ||
        m_file.GetLength() - dataOffset < available) {
        return false;
    }
    const std::wstring tempFolder = GetTempFolder();
    if (tempFolder.empty()) {
        return false;
    }
    const std::wstring archivePath = tempFolder + kSingleMemberArchiveName;
    platform::File archive = platform::File::Create(archivePath, /*readWrite=*/true);
    if (!archive.IsOpen()) {
        outcome.writeFailed = true;
        return false;
    }
    auto fail = [&] {
        archive.Close();
        platform::DeleteFile(archivePath);
        return false;
    };
    auto writeFailed = [&] {
        outcome.writeFailed = true;
        return fail();
    };

    // A local header and a central record that agree: the recorded values, the compressed
    // size cut to what the file holds.
    const auto compressed = static_cast<std::uint32_t>(available);
    std::uint8_t local[kLocalFixedSize] = {};
    Put32(local, 0x04034b50);
    Put16(local + 4, record.versionNeeded);
    Put16(local + 6, record.flags);
    Put16(local + 8, record.method);
    Put16(local + 10, record.modTime);
    Put16(local + 12, record.modDate);
    Put32(local + 14, record.record.crc32);
    Put32(local + 18, compressed);
    Put32(local + 22, record.record.uncompressedSize);
    Put16(local + 26, record.nameLength);
    if (!archive.Write(local, sizeof local) ||
        !archive.Write(record.nameBytes.data(), record.nameBytes.size())) {
        return writeFailed();
    }

    std::vector<std::uint8_t> block(kBlockSize);
    for (std::int64_t done = 0; done < available;) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, available - done));
        m_file.Seek(dataOffset + done);
        const std::uint32_t got = m_file.Read(block.data(), want);
        if (got == 0) {
            return fail();
        }
        if (!archive.Write(block.data(), got)) {
            return writeFailed();
        }
        done += got;
    }

    std::uint8_t central[kCentralFixedSize] = {};
    Put32(central, 0x02014b50);
    Put16(central + 4, record.versionNeeded);
    Put16(central + 6, record.versionNeeded);
    Put16(central + 8, record.flags);
    Put16(central + 10, record.method);
    Put16(central + 12, record.modTime);
    Put16(central + 14, record.modDate);
    Put32(central + 16, record.record.crc32);
    Put32(central + 20, compressed);
    Put32(central + 24, record.record.uncompressedSize);
    Put16(central + 28, record.nameLength);

    std::uint8_t end[kEndRecordSize] = {};
    Put32(end, 0x06054b50);
    Put16(end + 8, 1);
    Put16(end + 10, 1);
    Put32(end + 12, kCentralFixedSize + n);
    Put32(end + 16, static_cast<std::uint32_t>(kLocalFixedSize + n + available));
    if (!archive.Write(central, sizeof central) ||
        !archive.Write(record.nameBytes.data(), record.nameBytes.size()) ||
        !archive.Write(end, sizeof end)) {
        return writeFailed();
    }
    archive.Close();
    return true;
}

}  // namespace engine
