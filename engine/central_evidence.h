// Evidence about the members of a damaged document besides their own local headers: the
// central directory records and end records that survive anywhere in the file, and what the
// salvage of each member produced compared with what it should have produced.
//
// The salvage still finds members by their own local headers. A central record adds only
// what a local header written with a trailing descriptor leaves out (the CRC-32 and the
// sizes), and names the members whose local headers were destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    MemberRecord record;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint32_t localHeaderOffset = 0;  // as recorded, before any shift
    std::string nameBytes;                // exactly nameLength bytes, as recorded
    std::wstring name;                    // up to the first zero byte, decoded
    // Where the recorded offsets may really lie: the shift that the end record of the
    // record's own directory gives (bytes put in front of or taken from the archive), then 0.
    std::vector<std::int64_t> shifts;
};

// What the salvage of one member took from the damaged file, and what is known of the
// member's uncompressed data, to check what came out.
struct MemberOutcome {
    std::int64_t copied = 0;  // bytes of member data taken
    bool sizeKnown = false;   // crc32 and uncompressedSize are the recorded ones
    std::uint32_t crc32 = 0;
    std::uint32_t uncompressedSize = 0;
    bool reachedEndOfFile = false;  // the copy ended at the end of the file, not at a stop
    // A file of the workspace could not be made or written (a full disk, a folder that
    // went): the member is lost for a reason the user must hear of.
    bool writeFailed = false;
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

// What inflating a stretch of member data gave.
struct InflateProbe {
    std::int64_t produced = 0;
    std::uint32_t crc = 0;
    bool ended = false;   // the deflate stream reached its end
    bool failed = false;  // the data turned invalid
};

class CFile64;

// Inflates `length` bytes of the file from `offset` without keeping the output, as the
// reader would: no more than `cap` bytes are produced, and a stream that ends, breaks or
// runs out of input ends the output there.
InflateProbe ProbeInflate(CFile64& file, std::int64_t offset, std::int64_t length,
                          std::uint64_t cap);
// The CRC-32 of `length` bytes of the file from `offset`.
std::uint32_t CrcOfRange(CFile64& file, std::int64_t offset, std::int64_t length);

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
};

}  // namespace engine
