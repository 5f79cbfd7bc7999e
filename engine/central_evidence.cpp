// Central directory records that survive in a damaged document, read as evidence.
//
// The scan notes every central record and end record signature. Each record that reads
// sensibly is placed: its recorded local header offset is shifted by what the end record of
// its own directory says lies in front of the archive (or by nothing), and when a local
// header found by the scan sits there under the same name and method, the record lends that
// member its CRC-32 and sizes. A record that finds no such header describes a member whose
// local header was destroyed; the salvage (member_salvage.h) looks for its data where the
// record says it lies, and takes it only when it checks out against the record and no other
// member was taken from those bytes.
//
// Every field of a record comes from a damaged or hostile file: offsets and lengths are
// checked in 64 bits by subtraction before anything is read, no allocation depends on them,
// and a record never leads outside the file.
#include "engine/central_evidence.h"

#include <algorithm>
#include <vector>

#include "engine/member_scan.h"
#include "platform/platform.h"
#include "zip/zip_format.h"

namespace engine {

namespace {

// One surviving directory, told by its end record: where its records lie in the file and
// how far the recorded offsets are off.
struct Directory {
    std::int64_t begin = 0;
    std::int64_t end = 0;  // the end record's position
    std::int64_t shift = 0;
};

// Reads the central record at `position`; false when it is none a member could be salvaged
// by.
bool ReadCentralRecord(CFile64& file, std::int64_t position, CentralRecordInfo& record) {
    std::uint8_t fixed[zip::central::kFixedSize];
    if (file.ReadAt(position, fixed, sizeof fixed) != sizeof fixed) {
        return false;
    }
    const zip::CentralRecord r = zip::DecodeCentralRecord(fixed);
    if (r.signature != zip::kCentralRecordSig) {
        return false;
    }
    record.position = position;
    record.fields = r;
    record.record = {r.crc32, r.compressedSize, r.uncompressedSize};
    // Only the two methods a member can be salvaged with, and names a local header could
    // carry too. A chance signature inside member data rarely passes.
    if ((r.method != zip::kMethodStored && r.method != zip::kMethodDeflated) || r.nameLength == 0 ||
        r.nameLength > kMaxNameLength) {
        return false;
    }
    char name[kMaxNameLength];
    if (file.ReadAt(position + static_cast<std::int64_t>(zip::central::kFixedSize), name,
                    r.nameLength) != r.nameLength) {
        return false;
    }
    record.nameBytes.assign(name, r.nameLength);
    record.name = platform::AnsiToWide(record.nameBytes.substr(0, record.nameBytes.find('\0')));
    return !record.name.empty();
}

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

void CCentralEvidence::Load(CFile64& file, const std::list<std::int64_t>& localHeaderOffsets,
                            const std::list<std::int64_t>& centralRecordOffsets,
                            const std::list<std::int64_t>& endRecordOffsets) {
    Clear();
    if (centralRecordOffsets.empty()) {
        return;
    }
    const std::int64_t size = file.GetLength();
    const std::vector<std::int64_t> centrals(centralRecordOffsets.begin(),
                                             centralRecordOffsets.end());
    const std::vector<std::int64_t> locals(localHeaderOffsets.begin(), localHeaderOffsets.end());

    // A directory counts only when a central record lies where its end record says the
    // directory begins; a chance end record signature inside member data tells nothing.
    std::vector<Directory> directories;
    for (const std::int64_t position : endRecordOffsets) {
        std::uint8_t end[zip::endrec::kFixedSize];
        if (file.ReadAt(position, end, sizeof end) != sizeof end) {
            continue;
        }
        const zip::EndRecord r = zip::DecodeEndRecord(end);
        const std::uint32_t directorySize = r.centralSize;
        const std::uint32_t directoryOffset = r.centralOffset;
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
        claimed.Claim(d.begin,
                      std::min(size, d.end + static_cast<std::int64_t>(zip::endrec::kFixedSize)));
        directoryStarts.push_back(d.begin);
    }
    std::sort(directoryStarts.begin(), directoryStarts.end());

    for (const std::int64_t position : centrals) {
        CentralRecordInfo record;
        if (!ReadCentralRecord(file, position, record)) {
            continue;
        }
        claimed.Claim(position, position + static_cast<std::int64_t>(zip::central::kFixedSize) +
                                    record.fields.nameLength);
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
                static_cast<std::int64_t>(record.fields.localHeaderOffset) + shift;
            if (!std::binary_search(locals.begin(), locals.end(), headerOffset)) {
                continue;
            }
            LocalHeaderInfo info;
            std::wstring name;
            std::int64_t dataOffset = 0;
            if (ReadLocalHeader(file, headerOffset, info, name, dataOffset) &&
                name == record.name && info.method == record.fields.method) {
                // The first record for a header wins; a second directory adds nothing.
                byLocalHeader.emplace(headerOffset, record.record);
                found = true;
                break;
            }
        }
        if (!found) {
            directoryOnly.push_back(std::move(record));
        }
    }
}

}  // namespace engine
