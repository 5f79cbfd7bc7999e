// Writes ZIP archives member by member: each member's local header goes out with
// provisional values, its data follows (copied or raw-deflated through one buffer, never
// held whole), and the header is then rewritten in place with the final CRC and sizes, so
// no data descriptor is needed. Close adds the central directory and the end record.
//
// A large member is deflated in pieces on two threads (see zip/piece_deflate.h); its data
// still passes through buffers of a fixed size.
//
// Every offset and size of this format is a 32-bit field. The writer never lets the
// archive grow past what those fields can describe: a member that would is refused and cut
// off again, so the archive that Close finishes holds exactly the members before it.
#include "zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "zip/piece_deflate.h"
#include "zip/zip_format.h"
#include "zip/zip_writer_testing.h"

namespace zip {

namespace {

// The extended timestamp block: all three times in the local header, the modification time
// alone in the central record.
constexpr std::uint8_t kTimestampFlags =
    kTimestampModification | kTimestampAccess | kTimestampCreation;
constexpr std::uint16_t kLocalTimestampSize = 13;
constexpr std::uint16_t kCentralTimestampSize = 5;
constexpr std::size_t kLocalExtraSize = kExtraBlockHeaderSize + kLocalTimestampSize;
constexpr std::size_t kCentralExtraSize = kExtraBlockHeaderSize + kCentralTimestampSize;

// Low byte: version 2.3 of the format; high byte: host system 11.
constexpr std::uint16_t kVersionMadeBy = 0x0B17;
constexpr std::uint16_t kVersionNeeded = 20;

// Bit 1 alone marks deflated data as compressed at the "maximum" level.
constexpr std::uint16_t kFlagHighCompression = 0x0002;
// Flag bit 3 (sizes follow) is set in the provisional local header only; the rewritten
// header clears it.

constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kMaxNameBytes = 259;
// The end record counts members in 16 bits.
constexpr std::size_t kMaxMembers = 0xFFFF;
constexpr std::uint64_t kMaxFieldValue = 0xFFFFFFFF;

// Suffixes of members that are stored as they are: they are compressed already.
constexpr std::string_view kStoredSuffixes[] = {".Z",   ".zip", ".zoo", ".arc",
                                                ".lzh", ".arj", ".gz",  ".tgz"};

// A record's bytes: its fixed part, then what follows it.
class RecordBytes {
public:
    template <typename Record>
    RecordBytes(const Record& record, std::size_t fixedSize) : bytes_(fixedSize) {
        Encode(record, bytes_.data());
    }
    void U16(std::uint16_t v) {
        std::uint8_t b[2];
        Put16(b, v);
        bytes_.insert(bytes_.end(), b, b + 2);
    }
    void U32(std::uint32_t v) {
        std::uint8_t b[4];
        Put32(b, v);
        bytes_.insert(bytes_.end(), b, b + 4);
    }
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void Text(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Extended timestamps: seconds since 1970-01-01 00:00 UTC, low 32 bits.
struct ExtendedTimes {
    std::uint32_t modification = 0;
    std::uint32_t access = 0;
    std::uint32_t creation = 0;
};

// Everything a member's headers say about it.
struct Entry {
    std::string name;  // Windows-1252 bytes, '/' between folders
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;
    ExtendedTimes times;  // the central record repeats only the modification time
};

std::size_t CentralRecordSize(const Entry& e) {
    return central::kFixedSize + e.name.size() + kCentralExtraSize;
}

RecordBytes LocalHeaderBytes(const Entry& e) {
    LocalHeader h;
    h.versionNeeded = kVersionNeeded;
    h.flags = e.flags;
    h.method = e.method;
    h.modTime = e.dosTime;
    h.modDate = e.dosDate;
    h.crc32 = e.crc;
    h.compressedSize = e.compressedSize;
    h.uncompressedSize = e.uncompressedSize;
    h.nameLength = static_cast<std::uint16_t>(e.name.size());
    h.extraLength = kLocalExtraSize;
    RecordBytes r(h, local::kFixedSize);
    r.Text(e.name);
    r.U16(kExtendedTimestampId);
    r.U16(kLocalTimestampSize);
    r.U8(kTimestampFlags);
    r.U32(e.times.modification);
    r.U32(e.times.access);
    r.U32(e.times.creation);
    return r;
}

RecordBytes CentralRecordBytes(const Entry& e) {
    CentralRecord c;
    c.versionMadeBy = kVersionMadeBy;
    c.versionNeeded = kVersionNeeded;
    c.flags = e.flags;
    c.method = e.method;
    c.modTime = e.dosTime;
    c.modDate = e.dosDate;
    c.crc32 = e.crc;
    c.compressedSize = e.compressedSize;
    c.uncompressedSize = e.uncompressedSize;
    c.nameLength = static_cast<std::uint16_t>(e.name.size());
    c.extraLength = kCentralExtraSize;
    c.externalAttributes = e.externalAttributes;
    c.localHeaderOffset = e.localHeaderOffset;
    RecordBytes r(c, central::kFixedSize);
    r.Text(e.name);
    // The flags byte is the local block's; only the modification time follows here.
    r.U16(kExtendedTimestampId);
    r.U16(kCentralTimestampSize);
    r.U8(kTimestampFlags);
    r.U32(e.times.modification);
    return r;
}

RecordBytes EndRecordBytes(std::size_t members, std::uint32_t centralSize,
                           std::uint32_t centralOffset) {
    EndRecord e;
    e.entriesThisDisk = static_cast<std::uint16_t>(members);
    e.totalEntries = static_cast<std::uint16_t>(members);
    e.centralSize = centralSize;
    e.centralOffset = centralOffset;
    return RecordBytes(e, endrec::kFixedSize);
}

// The member name as stored: Windows-1252, '/' between folders. False for a name that is
// empty, holds a NUL or takes more than kMaxNameBytes bytes; a name is never cut short.
bool ToMemberName(const std::wstring& name, std::string& out) {
    if (name.empty() || name.find(L'\0') != std::wstring::npos) {
        return false;
    }
    out = platform::WideToAnsi(name);
    if (out.empty() || out.size() > kMaxNameBytes) {
        return false;
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The suffix is taken from the last '.' of the whole name, even when that dot lies in a
// folder name ("dir.gz/file" has the suffix ".gz/file" and is deflated).
bool IsStoredName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view suffix = name.substr(dot);
    return std::any_of(std::begin(kStoredSuffixes), std::end(kStoredSuffixes),
                       [&](std::string_view s) { return EqualsIgnoringAsciiCase(suffix, s); });
}

// The high 16 bits are a Unix mode: regular file or folder, owner read, owner write unless
// read-only. The owner-execute bit is never set. The low byte keeps the Windows attributes
// read-only, hidden, system, folder and archive.
std::uint32_t ExternalAttributes(std::uint32_t attributes) {
    std::uint32_t v = attributes & 0x37;
    v |= (attributes & platform::kAttrFolder) ? 0x40000000u : 0x80000000u;
    v |= 0x01000000u;
    if ((attributes & platform::kAttrReadOnly) == 0) {
        v |= 0x00800000u;
    }
    return v;
}

// DOS date and time of a local time. Times outside the DOS range (1980 to 2107) take the
// nearest value it has.
void ToDosDateTime(platform::FileTime local, std::uint16_t& date, std::uint16_t& time) {
    if (platform::FileTimeToDosDateTime(local, date, time)) {
        return;
    }
    const platform::FileTime dosEpoch = platform::FileTimeFromUnix(315532800);  // 1980-01-01
    if (local < dosEpoch) {
        date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
        time = 0;                        // 00:00:00
    } else {
        date = (127 << 9) | (12 << 5) | 31;  // 2107-12-31
        time = (23 << 11) | (59 << 5) | 29;  // 23:59:58
    }
}

// An extended timestamp of a local time: its calendar fields read back by mktime as
// standard local time, with the year kept within 1970 to 2037 and the time of day kept.
std::uint32_t ToExtendedTime(platform::FileTime local) {
    platform::SystemTime st;
    if (!platform::FileTimeToSystemTime(local, st)) {
        st = platform::SystemTime{};  // before 1601: moved to 1970 below
    }
    if (st.year < 1970) {
        st.year = 1970;
        st.month = 1;
        st.day = 1;
    } else if (st.year > 2037) {
        st.year = 2037;
        st.month = 12;
        st.day = 31;
    }
    std::tm tm{};
    tm.tm_year = st.year - 1900;
    tm.tm_mon = st.month - 1;
    tm.tm_mday = st.day;
    tm.tm_hour = st.hour;
    tm.tm_min = st.minute;
    tm.tm_sec = st.second;
    tm.tm_isdst = 0;
    const std::time_t seconds = std::mktime(&tm);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(seconds));
}

// The offset of local time from UTC now, in whole seconds. The two clocks are read one
// after the other; rounding keeps the moment between the readings out of the result, so
// that a time on an even second does not slip to the odd one before it.
platform::FileTime LocalTimeOffset() {
    constexpr platform::FileTime kSecond = 10'000'000;
    const platform::FileTime diff = platform::CurrentLocalTime() - platform::CurrentSystemTime();
    const platform::FileTime half = diff < 0 ? -kSecond / 2 : kSecond / 2;
    return (diff + half) / kSecond * kSecond;
}

}  // namespace

struct ZipWriter::State {
    platform::File out;  // open from Create to Close
    // Bytes of the archive so far, which is also the offset of the next record.
    std::uint64_t written = 0;
    // Bytes that the central records of `entries` will take.
    std::uint64_t centralSize = 0;
    // The largest value an offset or size may take.
    std::uint64_t fieldLimit = kMaxFieldValue;
    std::size_t memberLimit = kMaxMembers;
    // A failed member could not be cut off again; no record can be placed reliably.
    bool broken = false;
    std::vector<Entry> entries;
    std::array<unsigned char, kBufferSize> buffer{};  // source data
    std::array<unsigned char, kBufferSize> packed{};  // deflated data
    std::unique_ptr<PieceDeflater> pieceDeflater;     // made for the first large member

    // The bytes Close still has to write once a member with this name length is added.
    std::uint64_t TailWith(std::size_t nameLength) const {
        return centralSize + central::kFixedSize + nameLength + kCentralExtraSize +
               endrec::kFixedSize;
    }

    // Writes member bytes, keeping room for the records Close adds.
    bool Append(const unsigned char* data, std::size_t n, std::uint64_t tail) {
        if (written + n + tail > fieldLimit) {
            return false;
        }
        if (n > 0 && !out.Write(data, n)) {
            return false;
        }
        written += n;
        return true;
    }

    // Reads the next piece of the source into the buffer and counts it; 0 at its end. A
    // source that cannot be read further ends there. False when the uncompressed size
    // would no longer fit its field.
    bool ReadPiece(platform::File& source, Entry& e, std::size_t& got) {
        const std::int64_t n = source.Read(buffer.data(), buffer.size());
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (e.uncompressedSize + std::uint64_t{got} > fieldLimit) {
            return false;
        }
        e.crc = static_cast<std::uint32_t>(crc32(e.crc, buffer.data(), static_cast<uInt>(got)));
        e.uncompressedSize += static_cast<std::uint32_t>(got);
        return true;
    }

    bool WriteStored(platform::File& source, Entry& e, std::uint64_t tail) {
        for (;;) {
            std::size_t got = 0;
            if (!ReadPiece(source, e, got)) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            if (!Append(buffer.data(), got, tail)) {
                return false;
            }
            e.compressedSize += static_cast<std::uint32_t>(got);
        }
    }

    bool WriteDeflated(platform::File& source, Entry& e, std::uint64_t tail) {
        DeflateStream stream;
        if (!stream.ok()) {
            return false;
        }
        z_stream& z = stream.z();
        int rc = Z_OK;
        int flush = Z_NO_FLUSH;
        do {
            std::size_t got = 0;
            if (!ReadPiece(source, e, got)) {
                return false;
            }
            flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = buffer.data();
            z.avail_in = static_cast<uInt>(got);
            do {
                z.next_out = packed.data();
                z.avail_out = static_cast<uInt>(packed.size());
                rc = deflate(&z, flush);
                if (rc == Z_STREAM_ERROR) {
                    return false;
                }
                const std::size_t have = packed.size() - z.avail_out;
                if (!Append(packed.data(), have, tail)) {
                    return false;
                }
                e.compressedSize += static_cast<std::uint32_t>(have);
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        return rc == Z_STREAM_END;
    }

    // Deflates the member in pieces on two threads (see zip/piece_deflate.h).
    bool WriteDeflatedInPieces(platform::File& source, Entry& e, std::uint64_t tail,
                               std::uint64_t size) {
        if (!pieceDeflater) {
            pieceDeflater = std::make_unique<PieceDeflater>();
        }
        // A source that cannot be read further ends there. The member is refused when its
        // uncompressed size would no longer fit its field.
        const auto read = [&](unsigned char* data, std::size_t want) -> std::int64_t {
            std::size_t got = 0;
            while (got < want) {
                const std::int64_t n = source.Read(data + got, want - got);
                if (n <= 0) {
                    break;
                }
                if (e.uncompressedSize + static_cast<std::uint64_t>(n) > fieldLimit) {
                    return -1;
                }
                e.uncompressedSize += static_cast<std::uint32_t>(n);
                got += static_cast<std::size_t>(n);
            }
            return static_cast<std::int64_t>(got);
        };
        // Each piece is appended, and its CRC added to the member's.
        const auto take = [&](const unsigned char* packed, std::size_t packedSize,
                              std::uint32_t crc, std::size_t pieceSize) {
            if (!Append(packed, packedSize, tail)) {
                return false;
            }
            e.compressedSize += static_cast<std::uint32_t>(packedSize);
            e.crc = static_cast<std::uint32_t>(
                crc32_combine(e.crc, crc, static_cast<z_off_t>(pieceSize)));
            return true;
        };
        return pieceDeflater->Deflate(size, read, take);
    }

    // Writes the member's local header and data, then rewrites the header with the final
    // values. Leaves `written` at the end of the member.
    bool WriteMember(platform::File& source, Entry& e, std::int64_t sourceSize) {
        const std::uint64_t tail = TailWith(e.name.size());

        // Provisional values until the data has been read.
        const bool stored = e.method == kMethodStored;
        e.flags = kFlagDescriptor;
        e.crc = 0;
        e.compressedSize = stored ? static_cast<std::uint32_t>(sourceSize) : 0;
        e.uncompressedSize = static_cast<std::uint32_t>(sourceSize);
        const RecordBytes provisional = LocalHeaderBytes(e);
        if (!Append(provisional.data(), provisional.size(), tail)) {
            return false;
        }

        // The sizes written are those of the bytes read, whatever the size said.
        e.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
        e.compressedSize = 0;
        e.uncompressedSize = 0;
        const bool large = sourceSize >= static_cast<std::int64_t>(kPiecesFrom);
        const bool done =
            stored  ? WriteStored(source, e, tail)
            : large ? WriteDeflatedInPieces(source, e, tail, static_cast<std::uint64_t>(sourceSize))
                    : WriteDeflated(source, e, tail);
        if (!done) {
            return false;
        }
        e.flags = stored ? 0 : kFlagHighCompression;

        const RecordBytes finished = LocalHeaderBytes(e);
        return out.Seek(e.localHeaderOffset) && out.Write(finished.data(), finished.size()) &&
               out.Seek(static_cast<std::int64_t>(written));
    }

    // Removes what a failed member left, so that the next record follows the last good one.
    void CutBackTo(std::uint64_t offset) {
        const auto pos = static_cast<std::int64_t>(offset);
        if (out.SetLength(pos) && out.Seek(pos)) {
            written = offset;
        } else {
            broken = true;
        }
    }

    ZipResult WriteCentralDirectory() {
        const std::uint64_t centralOffset = written;
        for (const Entry& e : entries) {
            const RecordBytes record = CentralRecordBytes(e);
            if (!out.Write(record.data(), record.size())) {
                return ZipResult::WriteFailed;
            }
            written += record.size();
        }
        // Each member was only accepted with room left for these records.
        const RecordBytes end =
            EndRecordBytes(entries.size(), static_cast<std::uint32_t>(centralSize),
                           static_cast<std::uint32_t>(centralOffset));
        if (!out.Write(end.data(), end.size())) {
            return ZipResult::WriteFailed;
        }
        written += end.size();
        return ZipResult::Ok;
    }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}

ZipWriter::~ZipWriter() {
    Close();
}

ZipResult ZipWriter::Create(const std::wstring& path) {
    Close();  // an archive still open is finished first

    // Extended timestamps go through mktime, which needs the time-zone settings.
    tzset();
    platform::File out = platform::File::Create(path);
    if (!out.IsOpen()) {
        return ZipResult::CannotOpen;
    }
    State& s = *state_;
    s.out = std::move(out);
    s.written = 0;
    s.centralSize = 0;
    s.fieldLimit = kMaxFieldValue;
    s.memberLimit = kMaxMembers;
    s.broken = false;
    s.entries.clear();
    return ZipResult::Ok;
}

ZipResult ZipWriter::AddFile(const std::wstring& name, const std::wstring& sourcePath) {
    State& s = *state_;
    if (!s.out.IsOpen()) {
        return ZipResult::Closed;
    }
    Entry e;
    if (!ToMemberName(name, e.name)) {
        return ZipResult::BadArgument;
    }
    if (s.broken || s.entries.size() >= s.memberLimit) {
        return ZipResult::WriteFailed;
    }
    e.method = IsStoredName(e.name) ? kMethodStored : kMethodDeflated;

    // Only regular files: a device or pipe could feed data without end.
    platform::File source = platform::File::OpenRead(sourcePath);
    platform::File::Info info;
    if (!source.IsOpen() || !source.IsDisk() || !source.GetInfo(info)) {
        return ZipResult::CannotOpen;
    }

    // The archive holds local times; one offset, read now, serves all three times.
    const platform::FileTime offset = LocalTimeOffset();
    ToDosDateTime(info.lastWrite + offset, e.dosDate, e.dosTime);
    e.times.modification = ToExtendedTime(info.lastWrite + offset);
    e.times.access = ToExtendedTime(info.lastAccess + offset);
    e.times.creation = ToExtendedTime(info.creation + offset);
    e.externalAttributes = ExternalAttributes(info.attributes);

    // Below the field limit: every earlier write kept room for the records of Close.
    const std::uint64_t start = s.written;
    e.localHeaderOffset = static_cast<std::uint32_t>(start);
    if (!s.WriteMember(source, e, info.size)) {
        s.CutBackTo(start);
        return ZipResult::WriteFailed;
    }
    s.centralSize += CentralRecordSize(e);
    s.entries.push_back(std::move(e));
    return ZipResult::Ok;
}

ZipResult ZipWriter::Close() {
    State& s = *state_;
    if (!s.out.IsOpen()) {
        return ZipResult::Ok;
    }
    const ZipResult result = s.broken ? ZipResult::WriteFailed : s.WriteCentralDirectory();
    s.entries.clear();
    s.centralSize = 0;
    s.pieceDeflater.reset();
    s.out.Close();
    return result;
}

bool ZipWriterTesting::StartAt(ZipWriter& writer, std::uint64_t offset) {
    ZipWriter::State& s = *writer.state_;
    if (!s.out.IsOpen() || s.written != 0 || !s.entries.empty() ||
        !s.out.Seek(static_cast<std::int64_t>(offset))) {
        return false;
    }
    s.written = offset;
    return true;
}

void ZipWriterTesting::SetFieldLimit(ZipWriter& writer, std::uint64_t limit) {
    writer.state_->fieldLimit = limit;
}

void ZipWriterTesting::SetMemberLimit(ZipWriter& writer, std::size_t limit) {
    writer.state_->memberLimit = limit;
}

}  // namespace zip
