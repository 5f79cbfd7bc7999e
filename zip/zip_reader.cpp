// ZIP archive reading for the salvage: one member at a time, out of a file, into a file.
//
// The reader is deliberately tolerant in three ways, because what the program recovers
// from a damaged document depends on it:
//   - a deflate stream that breaks off or turns invalid ends the member's output there,
//     and the extraction still succeeds with what was produced;
//   - the CRC-32 of the produced data is computed but a mismatch is not reported;
//   - the central directory's uncompressed size caps the output.
//
// Every field is decoded explicitly from little-endian bytes. A record is read whole and
// checked once; a read that fails or meets the end of the file is an I/O error.

#include "zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "zip/zip_format.h"

namespace zip {

namespace {

// The end record lies within the last 65535 bytes; it is searched for in windows of
// 1028 bytes that step back 1024 bytes, so a signature straddling two reads is seen.
constexpr std::int64_t kEndSearchReach = 65535;
constexpr std::int64_t kEndSearchStep = 1024;
constexpr std::size_t kEndSearchWindow = 1028;

constexpr std::size_t kChunk = 16384;  // member data moves in pieces of this size

// A member name is held as at most 259 narrow bytes; longer names are refused rather
// than cut, so a name is always either whole or absent.
constexpr std::size_t kNameLimit = 260;

// What the local header check hands on.
struct LocalCheck {
    std::int64_t extraPosition = 0;  // recorded offset of the local extra field
    std::uint16_t extraLength = 0;
    std::uint32_t variableLength = 0;  // local name length + local extra length
};

// The description of the last item asked for, name still as narrow bytes.
struct CachedItem {
    int index = -1;
    std::string name;
    std::uint32_t attributes = 0;
    platform::FileTime accessTime = 0;
    platform::FileTime creationTime = 0;
    platform::FileTime modificationTime = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// One member's data while it is being read.
struct MemberStream {
    std::vector<std::uint8_t> input;
    std::size_t inputPos = 0;
    std::size_t inputAvail = 0;
    z_stream zs{};
    bool inflating = false;           // the inflate stream was set up
    std::int64_t nextCompressed = 0;  // recorded position of the next compressed byte
    std::uint64_t compressedLeft = 0;
    std::uint64_t uncompressedLeft = 0;
    std::uint32_t crc = 0;
    std::uint32_t expectedCrc = 0;
    std::uint16_t method = 0;

    ~MemberStream() {
        if (inflating) {
            inflateEnd(&zs);
        }
    }
};

// Windows attribute bits from the external attributes. The host system named in "version
// made by" is not looked at: the Unix mode in the high half and the DOS bits in the low
// half are both honoured.
std::uint32_t MapAttributes(std::uint32_t x) {
    std::uint32_t a = platform::kAttrNormal;
    if ((x & 0x40000000u) != 0 || (x & 0x10u) != 0) {
        a = platform::kAttrFolder | platform::kAttrNormal;
    }
    if ((x & 0x20u) != 0) {
        a |= platform::kAttrArchive;
    }
    if ((x & 0x02u) != 0) {
        a |= platform::kAttrHidden;
    }
    if ((x & 0x00800000u) == 0 || (x & 0x01u) != 0) {
        a |= platform::kAttrReadOnly;
    }
    if ((x & 0x04u) != 0) {
        a |= platform::kAttrSystem;
    }
    return a;
}

// A DOS date and time taken as they stand. A value that is no calendar time (month 0,
// hour 25 and the like) gives the start of the DOS era, 1980-01-01 00:00:00.
platform::FileTime DosToFileTime(std::uint16_t dosDate, std::uint16_t dosTime) {
    platform::FileTime t = 0;
    if (platform::DosDateTimeToFileTime(dosDate, dosTime, t)) {
        return t;
    }
    constexpr std::int64_t kDosEpochUnix = 315532800;  // 1980-01-01 00:00:00 UTC
    return platform::FileTimeFromUnix(kDosEpochUnix);
}

// A time of the extended timestamp: signed seconds since 1970 UTC. Values more than half
// a day before 1970 cannot be broken down into calendar time and give the present instead.
platform::FileTime UnixToFileTime(std::int32_t seconds) {
    if (seconds < -43200) {
        return platform::CurrentSystemTime();
    }
    return platform::FileTimeFromUnix(seconds);
}

// Applies the extended timestamp ("UT") of a local extra field to the item's times. The
// walk stops at the first "UT" block; other blocks are stepped over by their data size.
// Only times that lie wholly inside the field are taken.
void ApplyExtendedTimestamp(const std::vector<std::uint8_t>& extra, CachedItem& item) {
    const std::size_t length = extra.size();
    std::size_t i = 0;
    while (i + kExtraBlockHeaderSize < length) {
        if (Get16(extra.data() + i) == kExtendedTimestampId) {
            const std::uint8_t flags = extra[i + kExtraBlockHeaderSize];
            std::size_t pos = i + kExtraBlockHeaderSize + 1;
            platform::FileTime* targets[3] = {&item.modificationTime, &item.accessTime,
                                              &item.creationTime};
            for (int bit = 0; bit < 3; ++bit) {
                if ((flags & (1u << bit)) == 0) {
                    continue;
                }
                if (pos + 4 <= length) {
                    *targets[bit] =
                        UnixToFileTime(static_cast<std::int32_t>(Get32(extra.data() + pos)));
                }
                pos += 4;
            }
            return;
        }
        i += kExtraBlockHeaderSize + static_cast<std::size_t>(Get16(extra.data() + i + 2));
    }
}

bool IsSep(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// Member-name separators of either kind become the platform's.
std::wstring ToPlatformSeps(std::wstring path) {
    for (wchar_t& c : path) {
        if (IsSep(c)) {
            c = platform::kSep;
        }
    }
    return path;
}

bool HoldsParentStep(const std::wstring& path) {
    return path.find(L"../") != std::wstring::npos || path.find(L"..\\") != std::wstring::npos;
}

// Creates the relative folder path `relative` under `base`, parents first. Failures (an
// existing folder among them) are not reported.
void CreateFolderUnder(const std::wstring& base, const std::wstring& relative) {
    if (relative.empty() || base.empty()) {
        return;
    }
    std::size_t last = std::wstring::npos;
    for (std::size_t i = relative.size(); i > 1; --i) {
        if (IsSep(relative[i - 1])) {
            last = i - 1;
            break;
        }
    }
    if (last != std::wstring::npos) {
        CreateFolderUnder(base, relative.substr(0, last));
    }
    platform::CreateFolder(base + ToPlatformSeps(relative));
}

}  // namespace

struct ZipReader::State {
    platform::File file;
    bool seekable = false;

    std::uint16_t entryCount = 0;
    // Bytes in front of the archive, added to every offset the archive records, so an
    // archive with foreign data prefixed still reads. Kept in 64 bits: the end record may
    // lie beyond 4 GiB even though the recorded offsets cannot.
    std::int64_t bytesBefore = 0;
    std::uint32_t centralOffset = 0;
    std::uint32_t centralSize = 0;
    std::int64_t endRecordPosition = 0;

    int currentIndex = 0;
    std::int64_t currentRecordPosition = 0;  // recorded, without bytesBefore
    bool currentValid = false;
    CentralRecord current;    // the fixed part of its central record
    std::string currentName;  // only read when a description is built
    bool currentNameTooLong = false;

    std::unique_ptr<MemberStream> stream;

    CachedItem cache;

    std::wstring baseFolder;  // the current directory at Open and a separator; may be empty

    // Reads exactly n bytes at an absolute file position.
    ZipResult ReadAt(std::int64_t position, void* buffer, std::size_t n) {
        if (!seekable || file.ReadAt(position, buffer, n) != static_cast<std::int64_t>(n)) {
            return ZipResult::IoError;
        }
        return ZipResult::Ok;
    }

    std::optional<std::int64_t> FindEndRecord();
    ZipResult ReadEndRecord();
    ZipResult ReadCentralRecord(bool withName);
    ZipResult GoToFirstEntry();
    ZipResult GoToNextEntry();
    ZipResult GoToEntry(int index);
    ZipResult CheckLocalHeader(LocalCheck& check);
    ZipResult Describe(int index);
    ZipResult OpenStream();
    std::int64_t ReadStream(std::uint8_t* out, std::size_t length);
    ZipResult EndStream();
};

// Searches the end record backwards from the end of the file; the hit nearest the end
// wins. A hit at offset 0 does not count: a file that is nothing but an end record holds
// no archive.
std::optional<std::int64_t> ZipReader::State::FindEndRecord() {
    const std::int64_t size = file.Size();
    if (size < 0) {
        return std::nullopt;
    }
    const std::int64_t maxReach = std::min(kEndSearchReach, size);
    std::array<std::uint8_t, kEndSearchWindow> window{};
    constexpr std::array<std::uint8_t, 4> kEndRecordSigBytes = SignatureBytes(kEndRecordSig);
    std::int64_t reach = 4;
    while (reach < maxReach) {
        reach = std::min(reach + kEndSearchStep, maxReach);
        const std::int64_t start = size - reach;
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::int64_t>(kEndSearchWindow, reach));
        if (ReadAt(start, window.data(), length) != ZipResult::Ok) {
            return std::nullopt;
        }
        for (std::size_t i = length - 4 + 1; i-- > 0;) {
            if (std::memcmp(window.data() + i, kEndRecordSigBytes.data(), 4) == 0) {
                const std::int64_t position = start + static_cast<std::int64_t>(i);
                if (position != 0) {
                    return position;
                }
                break;
            }
        }
    }
    return std::nullopt;
}

ZipResult ZipReader::State::ReadEndRecord() {
    std::uint8_t bytes[endrec::kFixedSize];
    if (ReadAt(endRecordPosition, bytes, sizeof bytes) != ZipResult::Ok) {
        return ZipResult::IoError;
    }
    const EndRecord r = DecodeEndRecord(bytes);
    centralSize = r.centralSize;
    centralOffset = r.centralOffset;
    entryCount = r.entriesThisDisk;
    if (r.totalEntries != r.entriesThisDisk || r.centralDisk != 0 || r.thisDisk != 0) {
        return ZipResult::BadArchive;
    }
    if (endRecordPosition < static_cast<std::int64_t>(centralOffset) + centralSize) {
        return ZipResult::BadArchive;
    }
    return ZipResult::Ok;
}

// Reads the central record at the current record position. After an error the entry
// keeps what an earlier read left; callers go by the status.
ZipResult ZipReader::State::ReadCentralRecord(bool withName) {
    std::uint8_t bytes[central::kFixedSize];
    if (ReadAt(currentRecordPosition + bytesBefore, bytes, sizeof bytes) != ZipResult::Ok) {
        return ZipResult::IoError;
    }
    const CentralRecord f = DecodeCentralRecord(bytes);
    if (f.signature != kCentralRecordSig) {
        return ZipResult::BadArchive;
    }

    std::string name;
    bool tooLong = false;
    if (withName) {
        if (f.nameLength < kNameLimit) {
            name.resize(f.nameLength);
            if (f.nameLength != 0 && ReadAt(currentRecordPosition + bytesBefore +
                                                static_cast<std::int64_t>(central::kFixedSize),
                                            name.data(), name.size()) != ZipResult::Ok) {
                return ZipResult::IoError;
            }
            // The name ends at its first NUL byte, as a C string would.
            name.resize(std::strlen(name.c_str()));
        } else {
            tooLong = true;
        }
    }
    current = f;
    if (withName) {
        currentName = std::move(name);
        currentNameTooLong = tooLong;
    }
    return ZipResult::Ok;
}

ZipResult ZipReader::State::GoToFirstEntry() {
    currentRecordPosition = centralOffset;
    currentIndex = 0;
    const ZipResult status = ReadCentralRecord(false);
    currentValid = status == ZipResult::Ok;
    return status;
}

ZipResult ZipReader::State::GoToNextEntry() {
    if (!currentValid || currentIndex + 1 >= static_cast<int>(entryCount)) {
        return ZipResult::EndOfList;
    }
    currentRecordPosition += static_cast<std::int64_t>(central::kFixedSize) + current.nameLength +
                             current.extraLength + current.commentLength;
    ++currentIndex;
    const ZipResult status = ReadCentralRecord(false);
    currentValid = status == ZipResult::Ok;
    return status;
}

// Moves the current entry to `index`. An entry on the way whose central record cannot be
// read ends the walk with an error; the failing step is not taken again.
ZipResult ZipReader::State::GoToEntry(int index) {
    if (currentIndex > index) {
        const ZipResult status = GoToFirstEntry();
        if (status != ZipResult::Ok) {
            return status;
        }
    }
    while (currentIndex < index) {
        const ZipResult status = GoToNextEntry();
        if (status != ZipResult::Ok) {
            return status;
        }
    }
    return ZipResult::Ok;
}

// Checks the current entry's local header against its central record.
ZipResult ZipReader::State::CheckLocalHeader(LocalCheck& check) {
    std::uint8_t bytes[local::kFixedSize];
    if (ReadAt(static_cast<std::int64_t>(current.localHeaderOffset) + bytesBefore, bytes,
               sizeof bytes) != ZipResult::Ok) {
        return ZipResult::IoError;
    }
    const LocalHeader h = DecodeLocalHeader(bytes);
    if (h.signature != kLocalHeaderSig) {
        return ZipResult::BadArchive;
    }
    if (h.method != current.method ||
        (current.method != kMethodStored && current.method != kMethodDeflated)) {
        return ZipResult::BadArchive;
    }
    // With flag bit 3 the local CRC and sizes are zero and a descriptor follows the data;
    // the central record's values are the ones that count.
    if ((h.flags & kFlagDescriptor) == 0 &&
        (h.crc32 != current.crc32 || h.compressedSize != current.compressedSize ||
         h.uncompressedSize != current.uncompressedSize)) {
        return ZipResult::BadArchive;
    }
    if (h.nameLength != current.nameLength) {
        return ZipResult::BadArchive;
    }
    check.extraPosition = static_cast<std::int64_t>(current.localHeaderOffset) +
                          static_cast<std::int64_t>(local::kFixedSize) + h.nameLength;
    check.extraLength = h.extraLength;
    check.variableLength = static_cast<std::uint32_t>(h.nameLength) + h.extraLength;
    return ZipResult::Ok;
}

// Builds the description of the item at `index` into the cache.
ZipResult ZipReader::State::Describe(int index) {
    if (GoToEntry(index) != ZipResult::Ok) {
        return ZipResult::Corrupt;
    }
    // Read the record again, now with its name. A record that cannot be read gives no
    // description rather than one with another entry's fields.
    const ZipResult reread = ReadCentralRecord(true);
    currentValid = reread == ZipResult::Ok;
    if (reread != ZipResult::Ok || currentNameTooLong) {
        return ZipResult::Corrupt;
    }
    LocalCheck check;
    if (CheckLocalHeader(check) != ZipResult::Ok) {
        return ZipResult::Corrupt;
    }
    std::vector<std::uint8_t> extra(check.extraLength);
    if (!extra.empty() &&
        ReadAt(check.extraPosition + bytesBefore, extra.data(), extra.size()) != ZipResult::Ok) {
        return ZipResult::ReadFailed;
    }

    CachedItem item;
    item.index = currentIndex;
    item.name = currentName;
    item.attributes = MapAttributes(current.externalAttributes);
    item.compressedSize = current.compressedSize;
    item.uncompressedSize = current.uncompressedSize;
    item.modificationTime = DosToFileTime(current.modDate, current.modTime);
    item.accessTime = item.modificationTime;
    item.creationTime = item.modificationTime;
    ApplyExtendedTimestamp(extra, item);
    cache = std::move(item);
    return ZipResult::Ok;
}

ZipResult ZipReader::State::OpenStream() {
    if (!currentValid) {
        return ZipResult::BadParameter;
    }
    stream.reset();
    LocalCheck check;
    if (CheckLocalHeader(check) != ZipResult::Ok) {
        return ZipResult::BadArchive;
    }
    try {
        auto s = std::make_unique<MemberStream>();
        s->input.resize(kChunk);
        s->expectedCrc = current.crc32;
        s->compressedLeft = current.compressedSize;
        s->uncompressedLeft = current.uncompressedSize;
        s->nextCompressed = static_cast<std::int64_t>(current.localHeaderOffset) +
                            static_cast<std::int64_t>(local::kFixedSize) + check.variableLength;
        s->method = current.method;
        if (s->method != kMethodStored) {
            // A stream that cannot be set up is not reported: the member yields no data.
            s->inflating = inflateInit2(&s->zs, -MAX_WBITS) == Z_OK;
        }
        stream = std::move(s);
    } catch (const std::bad_alloc&) {
        return ZipResult::OutOfMemory;
    }
    return ZipResult::Ok;
}

// Produces up to `length` bytes of the member; the count produced, or a negative status.
std::int64_t ZipReader::State::ReadStream(std::uint8_t* out, std::size_t length) {
    if (!stream) {
        return static_cast<std::int64_t>(ZipResult::BadParameter);
    }
    MemberStream& s = *stream;
    if (s.input.empty()) {
        return static_cast<std::int64_t>(ZipResult::EndOfList);
    }
    std::uint64_t room = std::min<std::uint64_t>(length, s.uncompressedLeft);
    std::int64_t produced = 0;
    while (room > 0) {
        if (s.inputAvail == 0 && s.compressedLeft > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s.compressedLeft));
            if (ReadAt(s.nextCompressed + bytesBefore, s.input.data(), want) != ZipResult::Ok) {
                return static_cast<std::int64_t>(ZipResult::IoError);
            }
            s.nextCompressed += static_cast<std::int64_t>(want);
            s.compressedLeft -= want;
            s.inputPos = 0;
            s.inputAvail = want;
        }
        std::size_t made = 0;
        if (s.method == kMethodStored) {
            // A stored member whose stored bytes run out before its uncompressed size is
            // reached ends with what was there.
            if (s.inputAvail == 0) {
                return produced;
            }
            made = static_cast<std::size_t>(std::min<std::uint64_t>(room, s.inputAvail));
            std::memcpy(out + produced, s.input.data() + s.inputPos, made);
            s.inputPos += made;
            s.inputAvail -= made;
        } else {
            if (!s.inflating) {
                return produced;
            }
            s.zs.next_in = s.input.data() + s.inputPos;
            s.zs.avail_in = static_cast<uInt>(s.inputAvail);
            s.zs.next_out = out + produced;
            s.zs.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&s.zs, Z_SYNC_FLUSH);
            const std::size_t consumed = s.inputAvail - s.zs.avail_in;
            s.inputPos += consumed;
            s.inputAvail -= consumed;
            made = static_cast<std::size_t>(room - s.zs.avail_out);
            if (rc != Z_OK) {
                // Stream end, no progress possible, a data error or a preset dictionary
                // (which no member may need): the member ends here, damaged or not.
                s.crc = static_cast<std::uint32_t>(
                    crc32(s.crc, out + produced, static_cast<uInt>(made)));
                s.uncompressedLeft -= made;
                return produced + static_cast<std::int64_t>(made);
            }
        }
        s.crc = static_cast<std::uint32_t>(crc32(s.crc, out + produced, static_cast<uInt>(made)));
        s.uncompressedLeft -= made;
        room -= made;
        produced += static_cast<std::int64_t>(made);
    }
    return produced;
}

ZipResult ZipReader::State::EndStream() {
    if (!stream) {
        return ZipResult::BadParameter;
    }
    const ZipResult verdict = stream->uncompressedLeft == 0 && stream->crc != stream->expectedCrc
                                  ? ZipResult::CrcMismatch
                                  : ZipResult::Ok;
    stream.reset();
    return verdict;
}

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() {
    Close();
}

ZipResult ZipReader::Open(const std::wstring& path) {
    Close();
    auto s = std::make_unique<State>();
    s->file = platform::File::OpenRead(path);
    if (!s->file.IsOpen()) {
        return ZipResult::CannotOpen;
    }
    s->seekable = s->file.IsDisk();
    const std::wstring cwd = platform::CurrentDirectory();
    s->baseFolder = cwd.empty() ? std::wstring() : platform::WithTrailingSep(cwd);

    if (!s->seekable) {
        return ZipResult::IoError;
    }
    const std::optional<std::int64_t> end = s->FindEndRecord();
    if (!end) {
        return ZipResult::IoError;
    }
    s->endRecordPosition = *end;
    const ZipResult status = s->ReadEndRecord();
    if (status != ZipResult::Ok) {
        return status;
    }
    s->bytesBefore = s->endRecordPosition - (static_cast<std::int64_t>(s->centralOffset) +
                                             static_cast<std::int64_t>(s->centralSize));
    // A first record that cannot be read leaves the entry invalid; Open still succeeds.
    s->GoToFirstEntry();
    state_ = std::move(s);
    return ZipResult::Ok;
}

ZipResult ZipReader::GetItemInfo(int index, ZipItemInfo& info) {
    if (!state_) {
        return ZipResult::Closed;
    }
    State& s = *state_;
    if (index < 0 || index >= static_cast<int>(s.entryCount)) {
        return ZipResult::BadArgument;
    }
    if (index != s.cache.index) {
        const ZipResult status = s.Describe(index);
        if (status != ZipResult::Ok) {
            return status;
        }
    }
    const CachedItem& c = s.cache;
    info.index = c.index;
    info.name = platform::AnsiToWide(c.name);
    info.attributes = c.attributes;
    info.accessTime = c.accessTime;
    info.creationTime = c.creationTime;
    info.modificationTime = c.modificationTime;
    info.compressedSize = c.compressedSize;
    info.uncompressedSize = c.uncompressedSize;
    return ZipResult::Ok;
}

ZipResult ZipReader::ExtractItem(int index, const std::wstring& outputPath) {
    if (!state_) {
        return ZipResult::Closed;
    }
    State& s = *state_;
    if (index < 0 || index >= static_cast<int>(s.entryCount)) {
        return ZipResult::BadArgument;
    }
    // Without a description of this very item (its entry unreachable, its headers at odds)
    // neither its attributes nor its data can be had.
    if (s.GoToEntry(index) != ZipResult::Ok) {
        return ZipResult::WriteFailed;
    }
    ZipItemInfo info;
    if (GetItemInfo(index, info) != ZipResult::Ok) {
        return ZipResult::WriteFailed;
    }

    if ((info.attributes & platform::kAttrFolder) != 0) {
        // A folder item is made under the base folder; a name that steps up out of it
        // makes nothing.
        if (!HoldsParentStep(info.name)) {
            CreateFolderUnder(s.baseFolder, info.name);
        }
        return ZipResult::Ok;
    }

    // A relative folder part of the output path is made under the base folder; absolute
    // paths are the caller's business.
    const std::size_t lastSep = outputPath.find_last_of(L"/\\");
    if (lastSep != std::wstring::npos) {
        const std::wstring folder = outputPath.substr(0, lastSep);
        if (!folder.empty() && !IsSep(folder[0]) && !HoldsParentStep(folder)) {
            CreateFolderUnder(s.baseFolder, folder);
        }
    }

    const bool readOnly = (info.attributes & platform::kAttrReadOnly) != 0;
    platform::File out = platform::File::Create(outputPath, false, readOnly);
    if (!out.IsOpen()) {
        return ZipResult::CannotOpen;
    }

    s.OpenStream();  // a stream that did not open makes the first read fail
    bool failed = false;
    std::vector<std::uint8_t> buffer(kChunk);
    for (;;) {
        const std::int64_t got = s.ReadStream(buffer.data(), buffer.size());
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!out.Write(buffer.data(), static_cast<std::size_t>(got))) {
            failed = true;
            break;
        }
    }
    if (!failed && out.IsDisk()) {
        out.SetTimes(info.creationTime, info.accessTime, info.modificationTime);
    }
    out.Close();
    if (s.stream) {
        s.EndStream();  // a CRC mismatch is not reported
    }
    return failed ? ZipResult::WriteFailed : ZipResult::Ok;
}

void ZipReader::Close() {
    if (!state_) {
        return;
    }
    if (state_->stream) {
        state_->EndStream();
    }
    state_->file.Close();
    state_.reset();
}

}  // namespace zip
