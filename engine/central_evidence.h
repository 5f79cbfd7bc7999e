// Evidence about the members of a damaged document besides their own local headers: the
// central directory records and end records that survive anywhere in the file.
//
// The salvage still finds members by their own local headers. A central record adds only
// what a local header written with a trailing descriptor leaves out (the CRC-32 and the
// sizes), and names the members whose local headers were destroyed.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/file64.h"
#include "zip/zip_format.h"

namespace engine {

// The recorded facts about one member's data.
struct MemberRecord {
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// One central directory record found in the damaged file.
struct CentralRecordInfo {
    std::int64_t position = 0;  // of its signature
    zip::CentralRecord fields;  // its fixed part as recorded, offsets before any shift
    MemberRecord record;        // the CRC-32 and sizes of its fields
    std::string nameBytes;      // exactly fields.nameLength bytes, as recorded
    std::wstring name;          // up to the first zero byte, decoded
    // Where the recorded offsets may really lie: the shift that the end record of the
    // record's own directory gives (bytes put in front of or taken from the archive), then 0.
    std::vector<std::int64_t> shifts;
};

// Byte ranges of the damaged file that members were salvaged from. A member that only a
// central record knows is taken only from bytes no other member was taken from, so a
// hostile directory cannot make the same bytes come out again and again.
class CClaimedRanges {
public:
    bool Overlaps(std::int64_t begin, std::int64_t end) const;
    void Claim(std::int64_t begin, std::int64_t end);
    void Clear() { m_ranges.clear(); }

private:
    std::map<std::int64_t, std::int64_t> m_ranges;  // begin -> end, end exclusive
};

struct CCentralEvidence {
    // Central records whose member was found by its own local header, by that header's
    // offset.
    std::map<std::int64_t, MemberRecord> byLocalHeader;
    // Central records whose member was not found by a local header, in directory order.
    std::vector<CentralRecordInfo> directoryOnly;
    // Where each surviving directory begins, in file order. Member data never runs on into
    // a directory: a member cut short before one ends there.
    std::vector<std::int64_t> directoryStarts;
    CClaimedRanges claimed;

    void Clear() {
        byLocalHeader.clear();
        directoryOnly.clear();
        directoryStarts.clear();
        claimed.Clear();
    }

    // Reads the evidence anew from the records at the offsets the scan found: the local
    // headers, the central records and the end records, each list in file order. A directory
    // counts only when a central record lies where its end record says it begins; a record
    // is placed by its recorded local header offset, shifted by what its own directory's end
    // record says lies in front of the archive, or by nothing.
    void Load(CFile64& file, const std::list<std::int64_t>& localHeaderOffsets,
              const std::list<std::int64_t>& centralRecordOffsets,
              const std::list<std::int64_t>& endRecordOffsets);
};

}  // namespace engine
