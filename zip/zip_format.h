// The records of the ZIP format as this program reads and writes them: their signatures, the
// size of their fixed parts and the offsets of the fields in them, and the little-endian
// encoding and decoding of those fixed parts. The names, extra fields and comments that
// follow a record are its caller's business.
//
// Every field is encoded and decoded explicitly, byte by byte, at its offset: no record is
// ever copied to or from a packed structure, so neither the compiler's layout nor the
// machine's byte order can change a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zip {

// ---------------------------------------------------------------------------------------
// Little-endian fields

constexpr std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// ---------------------------------------------------------------------------------------
// Signatures: the 32-bit value each record begins with. In file order their bytes are
// 50 4B 03 04, 50 4B 07 08, 50 4B 01 02 and 50 4B 05 06: "PK" and two bytes that tell the
// record.

inline constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr std::uint32_t kDescriptorSig = 0x08074b50;
inline constexpr std::uint32_t kCentralRecordSig = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSig = 0x06054b50;

// A signature's four bytes in file order.
constexpr std::array<std::uint8_t, 4> SignatureBytes(std::uint32_t signature) {
    std::array<std::uint8_t, 4> bytes{};
    Put32(bytes.data(), signature);
    return bytes;
}

// The first byte of every signature ('P'). A search for signatures looks for it first.
inline constexpr std::uint8_t kSignatureLead = SignatureBytes(kLocalHeaderSig)[0];

// ---------------------------------------------------------------------------------------
// Field offsets inside the fixed part of each record, and the size of that part.

namespace local {
inline constexpr std::size_t kVersion = 4, kFlags = 6, kMethod = 8, kTime = 10, kDate = 12,
                             kCrc = 14, kCompressedSize = 18, kUncompressedSize = 22,
                             kNameLength = 26, kExtraLength = 28, kFixedSize = 30;
}
namespace descriptor {
inline constexpr std::size_t kCrc = 4, kCompressedSize = 8, kUncompressedSize = 12, kFixedSize = 16;
}
namespace central {
inline constexpr std::size_t kVersionMadeBy = 4, kVersionNeeded = 6, kFlags = 8, kMethod = 10,
                             kTime = 12, kDate = 14, kCrc = 16, kCompressedSize = 20,
                             kUncompressedSize = 24, kNameLength = 28, kExtraLength = 30,
                             kCommentLength = 32, kDiskStart = 34, kInternalAttributes = 36,
                             kExternalAttributes = 38, kLocalHeaderOffset = 42, kFixedSize = 46;
}
namespace endrec {
inline constexpr std::size_t kThisDisk = 4, kCentralDisk = 6, kEntriesThisDisk = 8,
                             kTotalEntries = 10, kCentralSize = 12, kCentralOffset = 16,
                             kCommentLength = 20, kFixedSize = 22;
}

// ---------------------------------------------------------------------------------------
// Values of the fields

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// General purpose flag bit 3: the CRC-32 and the sizes follow the data in a data descriptor,
// and the local header holds zeros in their place.
inline constexpr std::uint16_t kFlagDescriptor = 0x0008;

// An extra field is a run of blocks: a 2-byte id, a 2-byte data size, the data.
inline constexpr std::size_t kExtraBlockHeaderSize = 4;
// The extended timestamp block ("UT"): a flags byte (bit 0 modification, bit 1 access, bit 2
// creation time present), then the times the flags name, in that order, each a 32-bit count
// of seconds since 1970-01-01 00:00 UTC. A central directory's block repeats the flags but
// carries the modification time alone.
inline constexpr std::uint16_t kExtendedTimestampId = 0x5455;
inline constexpr std::uint8_t kTimestampModification = 0x01;
inline constexpr std::uint8_t kTimestampAccess = 0x02;
inline constexpr std::uint8_t kTimestampCreation = 0x04;

// ---------------------------------------------------------------------------------------
// The fixed parts

// A local file header; the name (nameLength bytes) and the extra field (extraLength bytes)
// follow it, then the member's data.
struct LocalHeader {
    std::uint32_t signature = kLocalHeaderSig;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;  // MS-DOS
    std::uint16_t modDate = 0;  // MS-DOS
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
};

// The data descriptor that follows the data of a member written with flag bit 3.
struct DataDescriptor {
    std::uint32_t signature = kDescriptorSig;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// A central directory record; the name, the extra field and the comment follow it.
struct CentralRecord {
    std::uint32_t signature = kCentralRecordSig;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;
};

// The end of central directory record; the comment follows it.
struct EndRecord {
    std::uint32_t signature = kEndRecordSig;
    std::uint16_t thisDisk = 0;
    std::uint16_t centralDisk = 0;  // the disk the central directory starts on
    std::uint16_t entriesThisDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t centralSize = 0;
    std::uint32_t centralOffset = 0;
    std::uint16_t commentLength = 0;
};

// Each Encode writes exactly the record's fixed size to `out`; each Decode reads exactly that
// many bytes from `in`. The signature is taken over as it stands, never checked.
void Encode(const LocalHeader& record, std::uint8_t* out);
void Encode(const DataDescriptor& record, std::uint8_t* out);
void Encode(const CentralRecord& record, std::uint8_t* out);
void Encode(const EndRecord& record, std::uint8_t* out);

LocalHeader DecodeLocalHeader(const std::uint8_t* in);
DataDescriptor DecodeDataDescriptor(const std::uint8_t* in);
CentralRecord DecodeCentralRecord(const std::uint8_t* in);
EndRecord DecodeEndRecord(const std::uint8_t* in);

}  // namespace zip
