/*
 * Builds ZIP archives in a byte vector for tests. Small little-endian put, set and get helpers
 * wrap the zip:: encoders, and zlib supplies raw deflate, inflate and CRC-32. Each Append function
 * copies a test-side record into the program's own zip:: record, encodes its fixed part, adds the
 * variable fields and returns where it began. BuildArchive combines them: for each member it
 * writes the local header, the data and an optional descriptor, and keeps the central record it
 * will need. It then writes all central records in member order and finally the end record that
 * points back at them. Every offset kept in Archive and MemberLayout indexes Archive::bytes, so
 * tests can patch fields afterwards.
 */
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

namespace testsupport {

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void Put8(Bytes& out, std::uint8_t v) {
    out.push_back(v);
}

void Put16(Bytes& out, std::uint16_t v) {
    // The vector grows first and the pointer is taken only after the resize, because resize may
    // reallocate and move the data.
    out.resize(out.size() + 2);
    zip::Put16(out.data() + out.size() - 2, v);
}

void Put32(Bytes& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    zip::Put32(out.data() + out.size() - 4, v);
}

void PutBytes(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutBytes(Bytes& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The field must lie inside the bytes: at() throws for the last byte it would take.
void Set16(Bytes& bytes, std::size_t pos, std::uint16_t v) {
    bytes.at(pos + 1);
    zip::Put16(bytes.data() + pos, v);
}

void Set32(Bytes& bytes, std::size_t pos, std::uint32_t v) {
    // pos + 3 is the field's fourth and last byte: for a 10-byte vector pos 6 passes, while pos 7
    // throws std::out_of_range before any raw write.
    bytes.at(pos + 3);
    zip::Put32(bytes.data() + pos, v);
}

std::uint16_t Get16(const Bytes& bytes, std::size_t pos) {
    // The same bounds check as the setters, so a read past the end throws instead of reading
    // outside the buffer.
    bytes.at(pos + 1);
    return zip::Get16(bytes.data() + pos);
}

std::uint32_t Get32(const Bytes& bytes, std::size_t pos) {
    bytes.at(pos + 3);
    return zip::Get32(bytes.data() + pos);
}

Bytes RawDeflate(const Bytes& data, int level) {
    z_stream zs{};
    // A negative windowBits of -15 selects raw deflate with no zlib header or trailer and a
    // 2^15-byte window; memLevel 8 and the default strategy are zlib's usual settings.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the largest output Z_FINISH can produce for this input, plus 16 spare
    // bytes, so one deflate call should finish; when it does not, rc is not Z_STREAM_END and the
    // function throws below.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The output is trimmed to what was written, and deflateEnd frees zlib's state before the
    // check, so the throwing path does not keep that state allocated.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    return out;
}

Bytes RawInflate(const Bytes& packed, int* status) {
    z_stream zs{};
    // A non-fatal gtest check: a failed init is recorded as a test failure, and the function goes
    // on rather than throwing.
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    Bytes out;
    std::uint8_t chunk[16384];
    zs.next_in = const_cast<Bytef*>(packed.data());
    zs.avail_in = static_cast<uInt>(packed.size());
    int last = Z_OK;
    while (last == Z_OK) {  // else the end, an error, or no progress (the input ran out)
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        last = inflate(&zs, Z_NO_FLUSH);
        // Output from every pass is kept, including the last one that returned Z_STREAM_END,
        // Z_BUF_ERROR or an error code, so a cut stream still yields its decodable prefix.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    }
    inflateEnd(&zs);
    if (status != nullptr) {
        *status = last;
    }
    return out;
}

std::uint32_t Crc32(const Bytes& data) {
    // crc32(0, Z_NULL, 0) returns zlib's initial CRC value, and the data is then folded into it in
    // one call.
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

// A forced length wins; otherwise the actual size is cut to 16 bits, so a 70000-byte name would be
// written as 4464.
static std::uint16_t LengthOr(const std::optional<std::uint16_t>& forced, std::size_t actual) {
    return forced ? *forced : static_cast<std::uint16_t>(actual);
}

// Appends the fixed part of a record.
template <typename Record>
void PutRecord(Bytes& out, const Record& record, std::size_t fixedSize) {
    // Room for the fixed part is made first and zip::Encode fills it, so the name, extra and
    // comment appended afterwards follow it directly.
    out.resize(out.size() + fixedSize);
    zip::Encode(record, out.data() + out.size() - fixedSize);
}

std::size_t AppendLocalHeader(Bytes& out, const LocalHeader& h) {
    const std::size_t at = out.size();
    zip::LocalHeader r;
    r.signature = h.signature;
    r.versionNeeded = h.version;
    r.flags = h.flags;
    r.method = h.method;
    r.modTime = h.time;
    r.modDate = h.date;
    r.crc32 = h.crc;
    r.compressedSize = h.compressedSize;
    r.uncompressedSize = h.uncompressedSize;
    // A forced nameLength or extraLength lets a test write a length that disagrees with the bytes
    // that follow.
    r.nameLength = LengthOr(h.nameLength, h.name.size());
    r.extraLength = LengthOr(h.extraLength, h.extra.size());
    PutRecord(out, r, local::kFixedSize);
    PutBytes(out, h.name);
    PutBytes(out, h.extra);
    return at;
}

std::size_t AppendData(Bytes& out, const Bytes& data) {
    const std::size_t at = out.size();
    PutBytes(out, data);
    return at;
}

std::size_t AppendDataDescriptor(Bytes& out, const DataDescriptor& d) {
    const std::size_t at = out.size();
    zip::DataDescriptor r;
    r.signature = d.signature;
    r.crc32 = d.crc;
    r.compressedSize = d.compressedSize;
    r.uncompressedSize = d.uncompressedSize;
    // The descriptor has no variable part; its signature comes from the test record, so a test can
    // write one without kDescriptorSig.
    PutRecord(out, r, zip::descriptor::kFixedSize);
    return at;
}

std::size_t AppendCentralRecord(Bytes& out, const CentralRecord& c) {
    const std::size_t at = out.size();
    zip::CentralRecord r;
    r.signature = c.signature;
    r.versionMadeBy = c.versionMadeBy;
    r.versionNeeded = c.versionNeeded;
    r.flags = c.flags;
    r.method = c.method;
    r.modTime = c.time;
    r.modDate = c.date;
    r.crc32 = c.crc;
    r.compressedSize = c.compressedSize;
    r.uncompressedSize = c.uncompressedSize;
    r.nameLength = LengthOr(c.nameLength, c.name.size());
    r.extraLength = LengthOr(c.extraLength, c.extra.size());
    r.commentLength = LengthOr(c.commentLength, c.comment.size());
    r.diskStart = c.diskStart;
    r.internalAttributes = c.internalAttributes;
    r.externalAttributes = c.externalAttributes;
    r.localHeaderOffset = c.localHeaderOffset;
    // The fixed part is followed by name, extra and comment, in that order.
    PutRecord(out, r, central::kFixedSize);
    PutBytes(out, c.name);
    PutBytes(out, c.extra);
    PutBytes(out, c.comment);
    return at;
}

std::size_t AppendEndRecord(Bytes& out, const EndRecord& e) {
    const std::size_t at = out.size();
    zip::EndRecord r;
    r.signature = e.signature;
    r.thisDisk = e.thisDisk;
    r.centralDisk = e.centralDisk;
    r.entriesThisDisk = e.entriesThisDisk;
    r.totalEntries = e.totalEntries;
    r.centralSize = e.centralSize;
    r.centralOffset = e.centralOffset;
    r.commentLength = LengthOr(e.commentLength, e.comment.size());
    PutRecord(out, r, endrec::kFixedSize);
    PutBytes(out, e.comment);
    return at;
}

Bytes ExtraBlock(std::uint16_t id, const Bytes& data) {
    Bytes out;
    out.reserve(4 + data.size());
    Put16(out, id);
    // The data size is cut to 16 bits, so data longer than 65535 bytes gets a wrong length field.
    Put16(out, static_cast<std::uint16_t>(data.size()));
    PutBytes(out, data);
    return out;
}

Bytes ExtendedTimestamp(std::uint8_t flags, const std::vector<std::int32_t>& times) {
    Bytes data;
    Put8(data, flags);
    for (std::int32_t t : times) {
        // Each time is written as its 32-bit two's-complement pattern, so negative times survive.
        // For example, flags plus one time give 5 data bytes and a 9-byte block.
        Put32(data, static_cast<std::uint32_t>(t));
    }
    return ExtraBlock(zip::kExtendedTimestampId, data);
}

Archive BuildArchive(const std::vector<Member>& members) {
    Archive a;
    for (const Member& m : members) {
        MemberLayout layout;
        // Only method 8 is compressed; any other method stores the data unchanged, but the header
        // still records m.method. The CRC is always taken over the uncompressed data.
        const Bytes packed = m.method == 8 ? RawDeflate(m.data) : m.data;
        const std::uint32_t crc = Crc32(m.data);

        LocalHeader& lh = layout.local;
        lh.flags = m.useDescriptor ? zip::kFlagDescriptor : 0;
        lh.method = m.method;
        lh.time = m.time;
        lh.date = m.date;
        // With a descriptor, flag bit 3 is set and the local CRC and sizes stay at their zero
        // defaults; the real values follow the data in the descriptor.
        if (!m.useDescriptor) {
            lh.crc = crc;
            lh.compressedSize = static_cast<std::uint32_t>(packed.size());
            lh.uncompressedSize = static_cast<std::uint32_t>(m.data.size());
        }
        lh.name = m.name;
        lh.extra = m.localExtra;
        layout.localHeader = AppendLocalHeader(a.bytes, lh);
        layout.data = AppendData(a.bytes, packed);
        // The compressed size, the same number that goes into the headers.
        layout.dataSize = packed.size();
        if (m.useDescriptor) {
            DataDescriptor d;
            d.crc = crc;
            d.compressedSize = static_cast<std::uint32_t>(packed.size());
            d.uncompressedSize = static_cast<std::uint32_t>(m.data.size());
            layout.descriptor = AppendDataDescriptor(a.bytes, d);
        }

        CentralRecord& cr = layout.central;
        // The central record copies the local flags and always carries the real CRC and sizes,
        // whether or not a descriptor is used.
        cr.flags = lh.flags;
        cr.method = m.method;
        cr.time = m.time;
        cr.date = m.date;
        cr.crc = crc;
        cr.compressedSize = static_cast<std::uint32_t>(packed.size());
        cr.uncompressedSize = static_cast<std::uint32_t>(m.data.size());
        cr.name = m.name;
        cr.externalAttributes = m.externalAttributes;
        // The local header offset is cut to 32 bits.
        cr.localHeaderOffset = static_cast<std::uint32_t>(layout.localHeader);
        a.members.push_back(std::move(layout));
    }
    // The central directory starts right after the last member's data or descriptor.
    a.centralDirectory = a.bytes.size();
    for (MemberLayout& layout : a.members) {
        layout.centralRecord = AppendCentralRecord(a.bytes, layout.central);
    }
    // The size counts every central record and stops before the end record.
    a.centralDirectorySize = a.bytes.size() - a.centralDirectory;

    EndRecord e;
    // The entry count is cut to 16 bits, and the disk fields keep their zero defaults, giving a
    // single-disk archive with no comment.
    e.entriesThisDisk = static_cast<std::uint16_t>(members.size());
    e.totalEntries = e.entriesThisDisk;
    e.centralSize = static_cast<std::uint32_t>(a.centralDirectorySize);
    e.centralOffset = static_cast<std::uint32_t>(a.centralDirectory);
    a.endRecord = AppendEndRecord(a.bytes, e);
    return a;
}

}  // namespace testsupport
