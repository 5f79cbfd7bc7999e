/*
 * Turns the fixed parts of the four ZIP records into their little-endian bytes and back, one field
 * at a time, at the offsets in zip_format.h. Each Encode and its Decode walk the same fields at
 * the same offsets, so decoding what an Encode wrote gives back the same field values. The caller
 * provides a buffer of the record's kFixedSize bytes and handles whatever follows the fixed part.
 */
#include "zip/zip_format.h"

namespace zip {

// The last field, extraLength at offset 28, fills bytes 28 and 29 and so ends the 30-byte fixed
// part; the fields between lie with no gaps, two bytes for each 16-bit field and four for each
// 32-bit one.
void Encode(const LocalHeader& r, std::uint8_t* out) {
    Put32(out, r.signature);
    Put16(out + local::kVersion, r.versionNeeded);
    Put16(out + local::kFlags, r.flags);
    Put16(out + local::kMethod, r.method);
    Put16(out + local::kTime, r.modTime);
    Put16(out + local::kDate, r.modDate);
    Put32(out + local::kCrc, r.crc32);
    Put32(out + local::kCompressedSize, r.compressedSize);
    Put32(out + local::kUncompressedSize, r.uncompressedSize);
    Put16(out + local::kNameLength, r.nameLength);
    Put16(out + local::kExtraLength, r.extraLength);
}

// Four 32-bit fields at offsets 0, 4, 8 and 12 fill exactly the 16 bytes of
// descriptor::kFixedSize.
void Encode(const DataDescriptor& r, std::uint8_t* out) {
    Put32(out, r.signature);
    Put32(out + descriptor::kCrc, r.crc32);
    Put32(out + descriptor::kCompressedSize, r.compressedSize);
    Put32(out + descriptor::kUncompressedSize, r.uncompressedSize);
}

// localHeaderOffset at offset 42 fills bytes 42 to 45, the last of the 46; nameLength, extraLength
// and commentLength only give the sizes of the parts after the record and write none of those
// bytes.
void Encode(const CentralRecord& r, std::uint8_t* out) {
    Put32(out, r.signature);
    Put16(out + central::kVersionMadeBy, r.versionMadeBy);
    Put16(out + central::kVersionNeeded, r.versionNeeded);
    Put16(out + central::kFlags, r.flags);
    Put16(out + central::kMethod, r.method);
    Put16(out + central::kTime, r.modTime);
    Put16(out + central::kDate, r.modDate);
    Put32(out + central::kCrc, r.crc32);
    Put32(out + central::kCompressedSize, r.compressedSize);
    Put32(out + central::kUncompressedSize, r.uncompressedSize);
    Put16(out + central::kNameLength, r.nameLength);
    Put16(out + central::kExtraLength, r.extraLength);
    Put16(out + central::kCommentLength, r.commentLength);
    Put16(out + central::kDiskStart, r.diskStart);
    Put16(out + central::kInternalAttributes, r.internalAttributes);
    Put32(out + central::kExternalAttributes, r.externalAttributes);
    Put32(out + central::kLocalHeaderOffset, r.localHeaderOffset);
}

// Counts, sizes and the offset go out as given; nothing here checks that they agree, such as
// totalEntries against entriesThisDisk.
void Encode(const EndRecord& r, std::uint8_t* out) {
    Put32(out, r.signature);
    Put16(out + endrec::kThisDisk, r.thisDisk);
    Put16(out + endrec::kCentralDisk, r.centralDisk);
    Put16(out + endrec::kEntriesThisDisk, r.entriesThisDisk);
    Put16(out + endrec::kTotalEntries, r.totalEntries);
    Put32(out + endrec::kCentralSize, r.centralSize);
    Put32(out + endrec::kCentralOffset, r.centralOffset);
    Put16(out + endrec::kCommentLength, r.commentLength);
}

// No length check is made, so `in` must hold all 30 bytes: the read of extraLength at offset 28
// takes bytes 28 and 29.
LocalHeader DecodeLocalHeader(const std::uint8_t* in) {
    LocalHeader r;
    r.signature = Get32(in);
    r.versionNeeded = Get16(in + local::kVersion);
    r.flags = Get16(in + local::kFlags);
    r.method = Get16(in + local::kMethod);
    r.modTime = Get16(in + local::kTime);
    r.modDate = Get16(in + local::kDate);
    r.crc32 = Get32(in + local::kCrc);
    r.compressedSize = Get32(in + local::kCompressedSize);
    r.uncompressedSize = Get32(in + local::kUncompressedSize);
    r.nameLength = Get16(in + local::kNameLength);
    r.extraLength = Get16(in + local::kExtraLength);
    return r;
}

DataDescriptor DecodeDataDescriptor(const std::uint8_t* in) {
    DataDescriptor r;
    r.signature = Get32(in);
    r.crc32 = Get32(in + descriptor::kCrc);
    r.compressedSize = Get32(in + descriptor::kCompressedSize);
    r.uncompressedSize = Get32(in + descriptor::kUncompressedSize);
    return r;
}

// The name, extra field and comment begin at offset 46; the caller steps over all three by their
// lengths to reach the next record.
CentralRecord DecodeCentralRecord(const std::uint8_t* in) {
    CentralRecord r;
    r.signature = Get32(in);
    r.versionMadeBy = Get16(in + central::kVersionMadeBy);
    r.versionNeeded = Get16(in + central::kVersionNeeded);
    r.flags = Get16(in + central::kFlags);
    r.method = Get16(in + central::kMethod);
    r.modTime = Get16(in + central::kTime);
    r.modDate = Get16(in + central::kDate);
    r.crc32 = Get32(in + central::kCrc);
    r.compressedSize = Get32(in + central::kCompressedSize);
    r.uncompressedSize = Get32(in + central::kUncompressedSize);
    r.nameLength = Get16(in + central::kNameLength);
    r.extraLength = Get16(in + central::kExtraLength);
    r.commentLength = Get16(in + central::kCommentLength);
    r.diskStart = Get16(in + central::kDiskStart);
    r.internalAttributes = Get16(in + central::kInternalAttributes);
    r.externalAttributes = Get32(in + central::kExternalAttributes);
    r.localHeaderOffset = Get32(in + central::kLocalHeaderOffset);
    return r;
}

// commentLength at offset 20 is the last field read; the comment bytes it counts, from offset 22
// on, are not touched.
EndRecord DecodeEndRecord(const std::uint8_t* in) {
    EndRecord r;
    r.signature = Get32(in);
    r.thisDisk = Get16(in + endrec::kThisDisk);
    r.centralDisk = Get16(in + endrec::kCentralDisk);
    r.entriesThisDisk = Get16(in + endrec::kEntriesThisDisk);
    r.totalEntries = Get16(in + endrec::kTotalEntries);
    r.centralSize = Get32(in + endrec::kCentralSize);
    r.centralOffset = Get32(in + endrec::kCentralOffset);
    r.commentLength = Get16(in + endrec::kCommentLength);
    return r;
}

}  // namespace zip
