// Builds ZIP archives byte by byte for test fixtures. Every field of every record can be
// set, so a test can write a well-formed archive and then cut, overwrite or corrupt the
// bytes that show one fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_format.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);

// Little-endian appends.
void Put8(Bytes& out, std::uint8_t v);
void Put16(Bytes& out, std::uint16_t v);
void Put32(Bytes& out, std::uint32_t v);
void PutBytes(Bytes& out, const Bytes& bytes);
void PutBytes(Bytes& out, std::string_view bytes);

// Little-endian overwrites and reads at a position inside the bytes.
void Set16(Bytes& bytes, std::size_t pos, std::uint16_t v);
void Set32(Bytes& bytes, std::size_t pos, std::uint32_t v);
std::uint16_t Get16(const Bytes& bytes, std::size_t pos);
std::uint32_t Get32(const Bytes& bytes, std::size_t pos);

// zlib raw deflate (no header, 32 KiB window) and CRC-32.
Bytes RawDeflate(const Bytes& data, int level = 6);
std::uint32_t Crc32(const Bytes& data);
// What zlib inflates of a raw deflate stream that may be cut or broken: everything up to its
// end, or to the point where the input runs out or turns invalid. `status`, when given, gets
// zlib's last answer: Z_STREAM_END when the stream ended.
Bytes RawInflate(const Bytes& packed, int* status = nullptr);

// The records' signatures, and the field offsets inside their fixed parts for patching, as
// the program's own description of the format gives them.
using zip::kCentralRecordSig;
using zip::kDescriptorSig;
using zip::kEndRecordSig;
using zip::kLocalHeaderSig;
namespace local = zip::local;
namespace central = zip::central;
namespace endrec = zip::endrec;

// DOS date 1980-01-01, time 00:00:00.
inline constexpr std::uint16_t kDosDate1980 = 0x0021;

struct LocalHeader {
    std::uint32_t signature = kLocalHeaderSig;
    std::uint16_t version = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = kDosDate1980;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::string name;
    Bytes extra;
    // When set, written in place of the actual lengths of name and extra.
    std::optional<std::uint16_t> nameLength;
    std::optional<std::uint16_t> extraLength;
};

struct DataDescriptor {
    std::uint32_t signature = kDescriptorSig;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

struct CentralRecord {
    std::uint32_t signature = kCentralRecordSig;
    std::uint16_t versionMadeBy = 20;
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = kDosDate1980;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::string name;
    Bytes extra;
    std::string comment;
    std::uint16_t diskStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;
    std::optional<std::uint16_t> nameLength;
    std::optional<std::uint16_t> extraLength;
    std::optional<std::uint16_t> commentLength;
};

struct EndRecord {
    std::uint32_t signature = kEndRecordSig;
    std::uint16_t thisDisk = 0;
    std::uint16_t centralDisk = 0;
    std::uint16_t entriesThisDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t centralSize = 0;
    std::uint32_t centralOffset = 0;
    std::string comment;
    std::optional<std::uint16_t> commentLength;
};

// Each append returns the offset at which the appended part starts.
std::size_t AppendLocalHeader(Bytes& out, const LocalHeader& h);
std::size_t AppendData(Bytes& out, const Bytes& data);
std::size_t AppendDataDescriptor(Bytes& out, const DataDescriptor& d);
std::size_t AppendCentralRecord(Bytes& out, const CentralRecord& c);
std::size_t AppendEndRecord(Bytes& out, const EndRecord& e);

// An extra-field block: 2-byte id, 2-byte data size, data.
Bytes ExtraBlock(std::uint16_t id, const Bytes& data);
// The "UT" extended timestamp block with the given flags and times (seconds since 1970).
Bytes ExtendedTimestamp(std::uint8_t flags, const std::vector<std::int32_t>& times);

struct Member {
    std::string name;
    Bytes data;                  // uncompressed content
    std::uint16_t method = 8;    // 0 stored, 8 deflated (any other value is stored as is)
    bool useDescriptor = false;  // flag bit 3, zero CRC and sizes locally, trailing descriptor
    std::uint32_t externalAttributes = 0;
    Bytes localExtra;
    std::uint16_t time = 0;
    std::uint16_t date = kDosDate1980;
};

// Where each part of one member landed, and the records as written.
struct MemberLayout {
    std::size_t localHeader = 0;
    std::size_t data = 0;      // first byte of the (compressed) data
    std::size_t dataSize = 0;  // compressed size
    std::optional<std::size_t> descriptor;
    std::size_t centralRecord = 0;
    LocalHeader local;
    CentralRecord central;
};

struct Archive {
    Bytes bytes;
    std::vector<MemberLayout> members;
    std::size_t centralDirectory = 0;
    std::size_t centralDirectorySize = 0;
    std::size_t endRecord = 0;
};

// A well-formed archive: local headers with data (and descriptors), then the central
// directory, then the end record without comment.
Archive BuildArchive(const std::vector<Member>& members);

}  // namespace testsupport
