// The description of the records, held against the records written out by hand: each field
// has a value of its own, so a field at the wrong offset or of the wrong width shows, and
// decoding gives back every field.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zip/zip_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Encodes the record into a buffer one byte longer than size, with every byte preset to 0xEE, then
// drops that last byte and returns the rest. The extra byte must still hold 0xEE afterwards, so an
// Encode that writes past the fixed part fails the test instead of going unseen.
template <typename Record>
Bytes Encoded(const Record& record, std::size_t size) {
    Bytes out(size + 1, 0xEE);  // one byte more, which must stay untouched
    zip::Encode(record, out.data());
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the fixed part";
    out.pop_back();
    return out;
}

// Each field gets its own run of byte values, written little-endian. versionNeeded 0x0201 must
// come out as 01 02 right after the four signature bytes, flags 0x0403 as 03 04, and so on up to
// extraLength 0x1A19. The 30 expected bytes are therefore the signature followed by 0x01 through
// 0x1A in order, and a field at a wrong offset or of a wrong width breaks that run.
TEST(ZipFormatTest, LocalHeader) {
    zip::LocalHeader h;
    h.versionNeeded = 0x0201;
    h.flags = 0x0403;
    h.method = 0x0605;
    h.modTime = 0x0807;
    h.modDate = 0x0A09;
    h.crc32 = 0x0E0D0C0B;
    h.compressedSize = 0x1211100F;
    h.uncompressedSize = 0x16151413;
    h.nameLength = 0x1817;
    h.extraLength = 0x1A19;
    const Bytes expected = {0x50, 0x4B, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                            0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                            0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};
    ASSERT_EQ(zip::local::kFixedSize, expected.size());
    EXPECT_EQ(Encoded(h, zip::local::kFixedSize), expected);
    // h.signature is never set, yet the encoded bytes start with the signature, and decoding must
    // give back kLocalHeaderSig together with every field set above.
    const zip::LocalHeader back = zip::DecodeLocalHeader(expected.data());
    EXPECT_EQ(back.signature, zip::kLocalHeaderSig);
    EXPECT_EQ(back.versionNeeded, h.versionNeeded);
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.method, h.method);
    EXPECT_EQ(back.modTime, h.modTime);
    EXPECT_EQ(back.modDate, h.modDate);
    EXPECT_EQ(back.crc32, h.crc32);
    EXPECT_EQ(back.compressedSize, h.compressedSize);
    EXPECT_EQ(back.uncompressedSize, h.uncompressedSize);
    EXPECT_EQ(back.nameLength, h.nameLength);
    EXPECT_EQ(back.extraLength, h.extraLength);
}

TEST(ZipFormatTest, DataDescriptor) {
    zip::DataDescriptor d;
    d.crc32 = 0x04030201;
    d.compressedSize = 0x08070605;
    d.uncompressedSize = 0x0C0B0A09;
    // Signature, then 0x01 to 0x0C: 16 bytes from crc32, compressedSize and uncompressedSize in
    // that order.
    const Bytes expected = {0x50, 0x4B, 0x07, 0x08, 0x01, 0x02, 0x03, 0x04,
                            0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    ASSERT_EQ(zip::descriptor::kFixedSize, expected.size());
    EXPECT_EQ(Encoded(d, zip::descriptor::kFixedSize), expected);
    const zip::DataDescriptor back = zip::DecodeDataDescriptor(expected.data());
    EXPECT_EQ(back.signature, zip::kDescriptorSig);
    EXPECT_EQ(back.crc32, d.crc32);
    EXPECT_EQ(back.compressedSize, d.compressedSize);
    EXPECT_EQ(back.uncompressedSize, d.uncompressedSize);
}

TEST(ZipFormatTest, CentralRecord) {
    zip::CentralRecord c;
    c.versionMadeBy = 0x0201;
    c.versionNeeded = 0x0403;
    c.flags = 0x0605;
    c.method = 0x0807;
    c.modTime = 0x0A09;
    c.modDate = 0x0C0B;
    c.crc32 = 0x100F0E0D;
    c.compressedSize = 0x14131211;
    c.uncompressedSize = 0x18171615;
    c.nameLength = 0x1A19;
    c.extraLength = 0x1C1B;
    c.commentLength = 0x1E1D;
    c.diskStart = 0x201F;
    c.internalAttributes = 0x2221;
    c.externalAttributes = 0x26252423;
    c.localHeaderOffset = 0x2A292827;
    // The 42 bytes after the signature are 0x01 through 0x2A, added by the loop because the 16
    // fields run on without a gap, so kFixedSize must be 46.
    Bytes expected = {0x50, 0x4B, 0x01, 0x02};
    for (std::uint8_t b = 0x01; b <= 0x2A; ++b) {
        expected.push_back(b);
    }
    ASSERT_EQ(zip::central::kFixedSize, expected.size());
    EXPECT_EQ(Encoded(c, zip::central::kFixedSize), expected);
    const zip::CentralRecord back = zip::DecodeCentralRecord(expected.data());
    EXPECT_EQ(back.signature, zip::kCentralRecordSig);
    EXPECT_EQ(back.versionMadeBy, c.versionMadeBy);
    EXPECT_EQ(back.versionNeeded, c.versionNeeded);
    EXPECT_EQ(back.flags, c.flags);
    EXPECT_EQ(back.method, c.method);
    EXPECT_EQ(back.modTime, c.modTime);
    EXPECT_EQ(back.modDate, c.modDate);
    EXPECT_EQ(back.crc32, c.crc32);
    EXPECT_EQ(back.compressedSize, c.compressedSize);
    EXPECT_EQ(back.uncompressedSize, c.uncompressedSize);
    EXPECT_EQ(back.nameLength, c.nameLength);
    EXPECT_EQ(back.extraLength, c.extraLength);
    EXPECT_EQ(back.commentLength, c.commentLength);
    EXPECT_EQ(back.diskStart, c.diskStart);
    EXPECT_EQ(back.internalAttributes, c.internalAttributes);
    EXPECT_EQ(back.externalAttributes, c.externalAttributes);
    EXPECT_EQ(back.localHeaderOffset, c.localHeaderOffset);
}

TEST(ZipFormatTest, EndRecord) {
    zip::EndRecord e;
    e.thisDisk = 0x0201;
    e.centralDisk = 0x0403;
    e.entriesThisDisk = 0x0605;
    e.totalEntries = 0x0807;
    e.centralSize = 0x0C0B0A09;
    e.centralOffset = 0x100F0E0D;
    e.commentLength = 0x1211;
    // The signature and then 0x01 to 0x12, 22 bytes, so the fixed part of the end record holds no
    // comment bytes.
    const Bytes expected = {0x50, 0x4B, 0x05, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
    ASSERT_EQ(zip::endrec::kFixedSize, expected.size());
    EXPECT_EQ(Encoded(e, zip::endrec::kFixedSize), expected);
    const zip::EndRecord back = zip::DecodeEndRecord(expected.data());
    EXPECT_EQ(back.signature, zip::kEndRecordSig);
    EXPECT_EQ(back.thisDisk, e.thisDisk);
    EXPECT_EQ(back.centralDisk, e.centralDisk);
    EXPECT_EQ(back.entriesThisDisk, e.entriesThisDisk);
    EXPECT_EQ(back.totalEntries, e.totalEntries);
    EXPECT_EQ(back.centralSize, e.centralSize);
    EXPECT_EQ(back.centralOffset, e.centralOffset);
    EXPECT_EQ(back.commentLength, e.commentLength);
}

// SignatureBytes must give the bytes in the order they stand in a file.
TEST(ZipFormatTest, SignatureBytesAreInFileOrder) {
    EXPECT_EQ(zip::SignatureBytes(zip::kEndRecordSig),
              (std::array<std::uint8_t, 4>{0x50, 0x4B, 0x05, 0x06}));
    EXPECT_EQ(zip::kSignatureLead, 'P');
    // Get32 and Get16 read at bytes + 1, an odd address with 0xFF on both sides, so they must read
    // little-endian from exactly that place: 50 4B 07 08 read as 32 bits equals kDescriptorSig,
    // and its first two bytes read as 16 bits give 0x4B50.
    const std::uint8_t bytes[] = {0xFF, 0x50, 0x4B, 0x07, 0x08, 0xFF};
    EXPECT_EQ(zip::Get32(bytes + 1), zip::kDescriptorSig);
    EXPECT_EQ(zip::Get16(bytes + 1), 0x4B50);
}

}  // namespace
