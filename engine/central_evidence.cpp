// Central directory records that survive in a damaged document, read as evidence.
//
// The scan notes every central record and end record signature. Each record that reads
// sensibly is placed: its recorded local header offset is shifted by what the end record of
// its own directory says lies in front of the archive (or by nothing), and when a local
// header found by the scan sits there under the same name and method, the record lends that
// member its CRC-32 and sizes. A record that finds no such header describes a member whose
// local header was destroyed; its data is then looked for where the record says it lies,
// and taken only when it checks out against the record and no other member was taken from
// those bytes.
//
// Every field of a record comes from a damaged or hostile file: offsets and lengths are
// checked in 64 bits by subtraction before anything is read, no allocation depends on them,
// and a record never leads outside the file.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/repair_engine.h"

namespace engine {

namespace {

constexpr std::uint32_t kCentralRecordSig = 0x02014b50;
constexpr std::int64_t kCentralFixedSize = 46;
constexpr std::int64_t kEndRecordSize = 22;
constexpr std::int64_t kLocalFixedSize = 30;
constexpr std::uint16_t kMaxNameLength = 260;

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes at an offset; false when the file does not hold them.
bool ReadExactly(CFile64& file, std::int64_t offset, void* buffer, std::uint32_t n) {
    if (offset < 0 || file.GetLength() - offset < n) {
        return false;
    }
    file.Seek(offset);
    return file.Read(buffer, n) == n;
}

// One surviving directory, told by its end record: where its records lie in the file and
// how far the recorded offsets are off.
struct Directory {
    std::int64_t begin = 0;
    std::int64_t end = 0;  // the end record's position
    std::int64_t shift = 0;
};

// How well the bytes at a candidate place fit a central record.
enum class Fit {
    None,
    Damaged,   // its bytes were hit: stored data whose CRC-32 does not match, or deflated
               // data that breaks off or comes out wrong
    CutShort,  // the data ends early (the file, or a directory, begins), and what is there
               // reads sensibly
    Whole,     // every byte there, and the CRC-32 matches
};

}  // namespace

bool CClaimedRanges::Overlaps(std::int64_t begin, std::int64_t end) const {
    // The ranges never overlap each other: the last one that starts before `end` is the
    // only one that can reach into [begin, end).
    auto it = m_ranges.lower_bound(end);
    if (it == m_ranges.begin()) {
        return false;
    }
    --it;
    return it->second > begin;
}

void CClaimedRanges::Claim(std::int64_t begin, std::int64_t end) {
    if (begin >= end) {
        return;
    }
    // Ranges that touch the new one are merged into it, so the map stays disjoint.
    auto it = m_ranges.upper_bound(begin);
    if (it != m_ranges.begin()) {
        auto before = std::prev(it);
        if (before->second >= begin) {
            it = before;
        }
    }
    while (it != m_ranges.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(begin, end);
}

bool CRepairEngine::ReadCentralRecord(std::int64_t position, CentralRecordInfo& record) {
    std::uint8_t fixed[kCentralFixedSize];
    if (!ReadExactly(m_file, position, fixed, sizeof fixed) || Get32(fixed) != kCentralRecordSig) {
        return false;
    }
    record.position = position;
    record.versionNeeded = Get16(fixed + 6);
    record.flags = Get16(fixed + 8);
    record.method = Get16(fixed + 10);
    record.modTime = Get16(fixed + 12);
    record.modDate = Get16(fixed + 14);
    record.record.crc32 = Get32(fixed + 16);
    record.record.compressedSize = Get32(fixed + 20);
    record.record.uncompressedSize = Get32(fixed + 24);
    record.nameLength = Get16(fixed + 28);
    record.extraLength = Get16(fixed + 30);
    record.localHeaderOffset = Get32(fixed + 42);
    // Only the two methods a member can be salvaged with, and names a local header could
    // carry too. A chance signature inside member data rarely passes.
    if ((record.method != 0 && record.method != 8) || record.nameLength == 0 ||
        record.nameLength > kMaxNameLength) {
        return false;
    }
    char name[kMaxNameLength];
    if (!ReadExactly(m_file, position + kCentralFixedSize, name, record.nameLength)) {
        return false;
    }
    record.nameBytes.assign(name, record.nameLength);
    record.name = platform::AnsiToWide(record.nameBytes.substr(0, record.nameBytes.find('\0')));
    return !record.name.empty();
}

void CRepairEngine::LoadCentralEvidence() {
    m_evidence.Clear();
    if (m_centralRecordOffsets.empty()) {
        return;
    }
    const std::int64_t size = m_file.GetLength();
    const std::vector<std::int64_t> centrals(m_centralRecordOffsets.begin(),
                                             m_centralRecordOffsets.end());
    const std::vector<std::int64_t> locals(m_localHeaderOffsets.begin(),
                                           m_localHeaderOffsets.end());

    // A directory counts only when a central record lies where its end record says the
    // directory begins; a chance end record signature inside member data tells nothing.
    std::vector<Directory> directories;
    for (const std::int64_t position : m_endRecordOffsets) {
        std::uint8_t end[kEndRecordSize];
        if (!ReadExactly(m_file, position, end, sizeof end)) {
            continue;
        }
        const std::uint32_t directorySize = Get32(end + 12);
        const std::uint32_t directoryOffset = Get32(end + 16);
        if (directorySize == 0 || directorySize > position) {
            continue;
        }
        Directory d;
        d.end = position;
        d.begin = position - directorySize;
        d.shift = d.begin - static_cast<std::int64_t>(directoryOffset);
        if (!std::binary_search(centrals.begin(), centrals.end(), d.begin)) {
            continue;
        }
        directories.push_back(d);
        // Member data is never taken from a directory.
        m_evidence.claimed.Claim(d.begin, std::min(size, d.end + kEndRecordSize));
        m_evidence.directoryStarts.push_back(d.begin);
    }
    std::sort(m_evidence.directoryStarts.begin(), m_evidence.directoryStarts.end());

    for (const std::int64_t position : centrals) {
        CentralRecordInfo record;
        if (!ReadCentralRecord(position, record)) {
            continue;
        }
        m_evidence.claimed.Claim(position, position + kCentralFixedSize + record.nameLength);
        // The nearest directory that holds the record tells its shift; 0 is tried too, for a
        // record whose end record was lost, or whose member lies before the bytes that were
        // put in or taken out.
        for (const Directory& d : directories) {
            if (d.begin <= position && position < d.end) {
                record.shifts.push_back(d.shift);
                break;
            }
        }
        if (std::find(record.shifts.begin(), record.shifts.end(), 0) == record.shifts.end()) {
            record.shifts.push_back(0);
        }

        bool found = false;
        for (const std::int64_t shift : record.shifts) {
            const std::int64_t headerOffset =
                static_cast<std::int64_t>(record.localHeaderOffset) + shift;
            if (!std::binary_search(locals.begin(), locals.end(), headerOffset)) {
                continue;
            }
            LocalHeaderInfo info;
            std::wstring name;
            std::int64_t dataOffset = 0;
            if (ReadLocalHeader(headerOffset, info, name, dataOffset) && name == record.name &&
                info.method == record.method) {
                // The first record for a header wins; a second directory adds nothing.
                m_evidence.byLocalHeader.emplace(headerOffset, record.record);
                found = true;
                break;
            }
        }
        if (!found) {
            m_evidence.directoryOnly.push_back(std::move(record));
        }
    }
}

InflateProbe ProbeInflate(CFile64& file, std::int64_t offset, std::int64_t length,
                          std::uint64_t cap) {
    InflateProbe probe;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        probe.failed = true;
        return probe;
    }
    std::vector<std::uint8_t> input(kBlockSize);
    std::vector<std::uint8_t> output(kBlockSize);
    std::int64_t position = offset;
    std::int64_t left = std::max<std::int64_t>(0, std::min(length, file.GetLength() - offset));
    while (static_cast<std::uint64_t>(probe.produced) < cap) {
        if (zs.avail_in == 0 && left > 0) {
            const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, left));
            file.Seek(position);
            const std::uint32_t got = file.Read(input.data(), want);
            if (got == 0) {
                break;
            }
            position += got;
            left -= got;
            zs.next_in = input.data();
            zs.avail_in = got;
        }
        const std::uint64_t room =
            std::min<std::uint64_t>(kBlockSize, cap - static_cast<std::uint64_t>(probe.produced));
        zs.next_out = output.data();
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_SYNC_FLUSH);
        const auto made = static_cast<uInt>(room - zs.avail_out);
        probe.crc = static_cast<std::uint32_t>(crc32(probe.crc, output.data(), made));
        probe.produced += made;
        if (rc == Z_STREAM_END) {
            probe.ended = true;
            break;
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            probe.failed = true;
            break;
        }
        if (rc == Z_BUF_ERROR) {
            break;  // no progress: the input ran out
        }
    }
    inflateEnd(&zs);
    return probe;
}

// The CRC-32 of `length` bytes of the file from `offset`.
std::uint32_t CrcOfRange(CFile64& file, std::int64_t offset, std::int64_t length) {
    std::vector<std::uint8_t> block(kBlockSize);
    std::uint32_t crc = 0;
    for (std::int64_t done = 0; done < length;) {
        const auto want =
            static_cast<std::uint32_t>(std::min<std::int64_t>(kBlockSize, length - done));
        file.Seek(offset + done);
        const std::uint32_t got = file.Read(block.data(), want);
        if (got == 0) {
            break;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, block.data(), got));
        done += got;
    }
    return crc;
}

bool CRepairEngine::LocateDirectoryOnlyMember(const CentralRecordInfo& record,
                                              std::int64_t& headerOffset, std::int64_t& dataOffset,
                                              std::int64_t& available) {
    const std::int64_t size = m_file.GetLength();
    const MemberRecord& r = record.record;
    Fit best = Fit::None;
    for (const std::int64_t shift : record.shifts) {
        const std::int64_t header = static_cast<std::int64_t>(record.localHeaderOffset) + shift;
        if (header < 0 || header >= size) {
            continue;
        }
        // The data begins after the local header's name and extra field. When what is left of
        // the header still gives the same name length, its extra length is taken first; then
        // the central record's, then none.
        std::vector<std::int64_t> extras;
        bool headerLengthsAgree = false;
        std::uint8_t local[kLocalFixedSize];
        if (ReadExactly(m_file, header, local, sizeof local) &&
            Get16(local + 26) == record.nameLength) {
            headerLengthsAgree = true;
            extras.push_back(Get16(local + 28));
        }
        for (const std::int64_t extra :
             {static_cast<std::int64_t>(record.extraLength), static_cast<std::int64_t>(0)}) {
            if (std::find(extras.begin(), extras.end(), extra) == extras.end()) {
                extras.push_back(extra);
            }
        }
        for (std::size_t i = 0; i < extras.size(); ++i) {
            const std::int64_t data = header + kLocalFixedSize + record.nameLength + extras[i];
            if (data > size) {
                continue;
            }
            // The data ends at the end of the file or where a surviving directory begins.
            const auto& starts = m_evidence.directoryStarts;
            const auto next = std::lower_bound(starts.begin(), starts.end(), data);
            const std::int64_t end = next == starts.end() ? size : *next;
            const std::int64_t there = std::min<std::int64_t>(r.compressedSize, end - data);
            if (there == 0 && r.compressedSize > 0) {
                continue;
            }
            if (m_evidence.claimed.Overlaps(header, data + there)) {
                continue;
            }
            // Each try reads (and inflates) what the record names, within the budget for
            // such checks: a directory of false records cannot make the salvage endless.
            if (!SpendOnChecks(there +
                               (record.method == 0 ? 0 : std::int64_t{r.uncompressedSize}))) {
                continue;
            }
            Fit fit = Fit::None;
            if (record.method == 0) {
                if (there < r.compressedSize) {
                    fit = Fit::CutShort;
                } else if (CrcOfRange(m_file, data, there) == r.crc32 &&
                           r.compressedSize == r.uncompressedSize) {
                    fit = Fit::Whole;
                } else if (headerLengthsAgree && i == 0) {
                    // What is left of the header vouches for the place; the data itself was hit.
                    fit = Fit::Damaged;
                }
            } else if (there > 0) {
                const InflateProbe probe = ProbeInflate(m_file, data, there, r.uncompressedSize);
                if (probe.produced == r.uncompressedSize && probe.crc == r.crc32 && !probe.failed) {
                    fit = Fit::Whole;
                } else if (there < r.compressedSize && !probe.failed && !probe.ended &&
                           probe.produced > 0) {
                    fit = Fit::CutShort;
                } else if (headerLengthsAgree && i == 0 && probe.produced > 0) {
                    // What is left of the header vouches for the place; the data was hit,
                    // and what inflates before the damage is still the member's.
                    fit = Fit::Damaged;
                }
            }
            if (fit > best) {
                best = fit;
                headerOffset = header;
                dataOffset = data;
                available = there;
                if (fit == Fit::Whole) {
                    return true;
                }
            }
        }
    }
    return best != Fit::None;
}

void CRepairEngine::CheckDeflatedOutput(const std::wstring& name, const std::wstring& output,
                                        std::int64_t dataOffset, const MemberOutcome& outcome) {
    platform::File produced = platform::File::OpenRead(output);
    if (!produced.IsOpen()) {
        return;
    }
    const std::int64_t size = produced.Size();
    if (size < 0) {
        return;
    }
    const std::wstring shown = ShownName(name);
    if (!outcome.sizeKnown) {
        // Nothing recorded to compare with: the member is whole when its stream ended. What
        // it gave cannot be checked, so its XML is kept only up to its first fault.
        m_report.NoteStreamUnverified(shown);
        const InflateProbe probe = ProbeInflate(m_file, dataOffset, outcome.copied, size + 1);
        if (!probe.ended) {
            m_report.NoteMemberCut(shown, size, -1);
        }
        return;
    }
    if (size < outcome.uncompressedSize) {
        m_report.NoteStreamUnverified(shown);
        m_report.NoteMemberCut(shown, size, outcome.uncompressedSize);
        return;
    }
    // Full length: bit errors that inflate did not notice show in the checksum only.
    std::vector<std::uint8_t> block(kBlockSize);
    std::uint32_t crc = 0;
    for (;;) {
        const std::int64_t got = produced.Read(block.data(), block.size());
        if (got <= 0) {
            break;
        }
        crc = static_cast<std::uint32_t>(crc32(crc, block.data(), static_cast<uInt>(got)));
    }
    if (crc != outcome.crc32) {
        m_report.NoteStreamUnverified(shown);
        m_report.NoteMemberDamaged(shown);
    }
}

void CRepairEngine::CheckStoredOutput(const std::wstring& name, std::uint32_t crc,
                                      const MemberOutcome& outcome) {
    const std::wstring shown = ShownName(name);
    if (outcome.sizeKnown) {
        if (outcome.copied < outcome.uncompressedSize) {
            m_report.NoteMemberCut(shown, outcome.copied, outcome.uncompressedSize);
        } else if (crc != outcome.crc32) {
            m_report.NoteMemberDamaged(shown);
        }
    } else if (outcome.reachedEndOfFile) {
        // Stored data of unknown size that runs into the end of the file was cut there: an
        // intact member is followed by its descriptor, the next member or the directory.
        m_report.NoteMemberCut(shown, outcome.copied, -1);
    }
}

}  // namespace engine
