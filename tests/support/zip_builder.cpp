#include "tests/support/zip_builder.h"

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
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xffff));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

void PutBytes(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void PutBytes(Bytes& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void Set16(Bytes& bytes, std::size_t pos, std::uint16_t v) {
    bytes.at(pos) = static_cast<std::uint8_t>(v & 0xff);
    bytes.at(pos + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Set32(Bytes& bytes, std::size_t pos, std::uint32_t v) {
    Set16(bytes, pos, static_cast<std::uint16_t>(v & 0xffff));
    Set16(bytes, pos + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t Get16(const Bytes& bytes, std::size_t pos) {
    return static_cast<std::uint16_t>(bytes.at(pos) | (bytes.at(pos + 1) << 8));
}

std::uint32_t Get32(const Bytes& bytes, std::size_t pos) {
    return Get16(bytes, pos) | (static_cast<std::uint32_t>(Get16(bytes, pos + 2)) << 16);
}

Bytes RawDeflate(const Bytes& data, int level) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    return out;
}

std::uint32_t Crc32(const Bytes& data) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

static std::uint16_t LengthOr(const std::optional<std::uint16_t>& forced, std::size_t actual) {
    return forced ? *forced : static_cast<std::uint16_t>(actual);
}

std::size_t AppendLocalHeader(Bytes& out, const LocalHeader& h) {
    const std::size_t at = out.size();
    Put32(out, h.signature);
    Put16(out, h.version);
    Put16(out, h.flags);
    Put16(out, h.method);
    Put16(out, h.time);
    Put16(out, h.date);
    Put32(out, h.crc);
    Put32(out, h.compressedSize);
    Put32(out, h.uncompressedSize);
    Put16(out, LengthOr(h.nameLength, h.name.size()));
    Put16(out, LengthOr(h.extraLength, h.extra.size()));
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
    Put32(out, d.signature);
    Put32(out, d.crc);
    Put32(out, d.compressedSize);
    Put32(out, d.uncompressedSize);
    return at;
}

std::size_t AppendCentralRecord(Bytes& out, const CentralRecord& c) {
    const std::size_t at = out.size();
    Put32(out, c.signature);
    Put16(out, c.versionMadeBy);
    Put16(out, c.versionNeeded);
    Put16(out, c.flags);
    Put16(out, c.method);
    Put16(out, c.time);
    Put16(out, c.date);
    Put32(out, c.crc);
    Put32(out, c.compressedSize);
    Put32(out, c.uncompressedSize);
    Put16(out, LengthOr(c.nameLength, c.name.size()));
    Put16(out, LengthOr(c.extraLength, c.extra.size()));
    Put16(out, LengthOr(c.commentLength, c.comment.size()));
    Put16(out, c.diskStart);
    Put16(out, c.internalAttributes);
    Put32(out, c.externalAttributes);
    Put32(out, c.localHeaderOffset);
    PutBytes(out, c.name);
    PutBytes(out, c.extra);
    PutBytes(out, c.comment);
    return at;
}

std::size_t AppendEndRecord(Bytes& out, const EndRecord& e) {
    const std::size_t at = out.size();
    Put32(out, e.signature);
    Put16(out, e.thisDisk);
    Put16(out, e.centralDisk);
    Put16(out, e.entriesThisDisk);
    Put16(out, e.totalEntries);
    Put32(out, e.centralSize);
    Put32(out, e.centralOffset);
    Put16(out, LengthOr(e.commentLength, e.comment.size()));
    PutBytes(out, e.comment);
    return at;
}

Bytes ExtraBlock(std::uint16_t id, const Bytes& data) {
    Bytes out;
    Put16(out, id);
    Put16(out, static_cast<std::uint16_t>(data.size()));
    PutBytes(out, data);
    return out;
}

Bytes ExtendedTimestamp(std::uint8_t flags, const std::vector<std::int32_t>& times) {
    Bytes data;
    Put8(data, flags);
    for (std::int32_t t : times) {
        Put32(data, static_cast<std::uint32_t>(t));
    }
    return ExtraBlock(0x5455, data);  // 'U' 'T'
}

Archive BuildArchive(const std::vector<Member>& members) {
    Archive a;
    for (const Member& m : members) {
        MemberLayout layout;
        const Bytes packed = m.method == 8 ? RawDeflate(m.data) : m.data;
        const std::uint32_t crc = Crc32(m.data);

        LocalHeader& lh = layout.local;
        lh.flags = m.useDescriptor ? 0x0008 : 0;
        lh.method = m.method;
        lh.time = m.time;
        lh.date = m.date;
        if (!m.useDescriptor) {
            lh.crc = crc;
            lh.compressedSize = static_cast<std::uint32_t>(packed.size());
            lh.uncompressedSize = static_cast<std::uint32_t>(m.data.size());
        }
        lh.name = m.name;
        lh.extra = m.localExtra;
        layout.localHeader = AppendLocalHeader(a.bytes, lh);
        layout.data = AppendData(a.bytes, packed);
        layout.dataSize = packed.size();
        if (m.useDescriptor) {
            DataDescriptor d;
            d.crc = crc;
            d.compressedSize = static_cast<std::uint32_t>(packed.size());
            d.uncompressedSize = static_cast<std::uint32_t>(m.data.size());
            layout.descriptor = AppendDataDescriptor(a.bytes, d);
        }

        CentralRecord& cr = layout.central;
        cr.flags = lh.flags;
        cr.method = m.method;
        cr.time = m.time;
        cr.date = m.date;
        cr.crc = crc;
        cr.compressedSize = static_cast<std::uint32_t>(packed.size());
        cr.uncompressedSize = static_cast<std::uint32_t>(m.data.size());
        cr.name = m.name;
        cr.externalAttributes = m.externalAttributes;
        cr.localHeaderOffset = static_cast<std::uint32_t>(layout.localHeader);
        a.members.push_back(std::move(layout));
    }
    a.centralDirectory = a.bytes.size();
    for (MemberLayout& layout : a.members) {
        layout.centralRecord = AppendCentralRecord(a.bytes, layout.central);
    }
    a.centralDirectorySize = a.bytes.size() - a.centralDirectory;

    EndRecord e;
    e.entriesThisDisk = static_cast<std::uint16_t>(members.size());
    e.totalEntries = e.entriesThisDisk;
    e.centralSize = static_cast<std::uint32_t>(a.centralDirectorySize);
    e.centralOffset = static_cast<std::uint32_t>(a.centralDirectory);
    a.endRecord = AppendEndRecord(a.bytes, e);
    return a;
}

}  // namespace testsupport
