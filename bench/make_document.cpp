/*
 * Builds a benchmark ODF text document as a ZIP file, plus a copy that is cut short where its
 * central directory begins. One splitmix64 generator, seeded from the target size, decides the
 * picture count, picture sizes, picture names and the picture and thumbnail bytes. A second
 * generator with a fixed seed drives the body text, so equal targets give equal files.
 * DocumentWriter appends members through the buffered Output, which tracks the file offset so each
 * member's header and data offsets are known as it is written. Deflated members are streamed from
 * a producer and closed with a data descriptor; Finish then writes the central directory, and
 * CopyPrefix copies everything before it.
 */
#include "bench/make_document.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

#include "zip/zip_format.h"

namespace bench {

namespace {

// splitmix64: small, fast and the same everywhere, so a size always gives the same file.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        // Each call advances the state by a fixed odd step and mixes the result. The shift and
        // multiply constants are those of splitmix64; changing any of them changes every generated
        // file.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [lo, hi].
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) {
        // Reduces by modulo over the span hi - lo + 1; Between(50'000, 1'000'000) has a span of
        // 950,001 values. Callers keep lo <= hi.
        return lo + Next() % (hi - lo + 1);
    }
    void Fill(std::uint8_t* p, std::size_t n) {
        // Whole 8-byte words come first, each a fresh Next() in host byte order. A tail of 1 to 7
        // bytes takes the low-addressed bytes of one more value, so Fill(p, 10) uses two values.
        while (n >= 8) {
            const std::uint64_t v = Next();
            std::memcpy(p, &v, 8);
            p += 8;
            n -= 8;
        }
        if (n > 0) {
            const std::uint64_t v = Next();
            std::memcpy(p, &v, n);
        }
    }

private:
    std::uint64_t state_;
};

// The fixed part of a record as bytes.
template <typename Record>
std::string RecordBytes(const Record& record, std::size_t fixedSize) {
    // zip::Encode writes into the buffer through a raw pointer, so the string must already hold
    // the record's fixed size. Callers pass the kFixedSize that matches the record type.
    std::string bytes(fixedSize, '\0');
    zip::Encode(record, reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

// Appends to a file through a 64 KiB buffer and counts the offset.
class Output {
public:
    // Closing on destruction flushes the buffered bytes but drops the result. Callers that need to
    // know whether writing worked call Close themselves, as MakeDocument and CopyPrefix do.
    ~Output() { Close(); }
    bool Open(const std::string& path) {
        // O_TRUNC empties an existing file, so a rerun replaces the previous output instead of
        // extending it.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }
    void Write(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        // The offset counts bytes accepted, not bytes on disk, so Offset() already includes what
        // is still buffered. Member header and data offsets rely on this without a flush.
        offset_ += static_cast<std::int64_t>(n);
        while (n > 0) {
            // Copies at most the free room, and a full buffer is flushed at once. A 100,000-byte
            // write into an empty buffer fills 65,536 bytes, flushes them, and leaves 34,464
            // buffered.
            const std::size_t take = std::min(n, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == buffer_.size()) {
                Flush();
            }
        }
    }
    void Write(const std::string& s) { Write(s.data(), s.size()); }
    std::int64_t Offset() const { return offset_; }
    bool Ok() const { return ok_; }
    bool Close() {
        // A second Close finds fd_ negative and only returns the stored result.
        if (fd_ < 0) {
            return ok_;
        }
        Flush();
        // ok_ ends false if any earlier flush failed or if close itself fails.
        ok_ = (::close(fd_) == 0) && ok_;
        fd_ = -1;
        return ok_;
    }

private:
    void Flush() {
        std::size_t done = 0;
        // write may accept fewer bytes than asked, so the loop resumes from done. A zero or
        // negative return marks the stream failed and the rest of the buffer is dropped. Later
        // writes still advance the offset, but ok_ stays false.
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
            if (n <= 0) {
                ok_ = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

    int fd_ = -1;
    // Sticky: once false, it never becomes true again.
    bool ok_ = true;
    std::int64_t offset_ = 0;
    // Bytes from used_ onward are free. used_ reaches the buffer size only for the moment before
    // Flush runs.
    std::array<std::uint8_t, 65536> buffer_{};
    std::size_t used_ = 0;
};

// 2026-12-11 10:30:00 in MS-DOS form.
constexpr std::uint16_t kDosTime = (10 << 11) | (30 << 5);
// MS-DOS dates hold years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in bits
// 0 to 4. Every header uses this one fixed stamp, so the output is repeatable.
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (12 << 5) | 11;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kFlagDescriptor = zip::kFlagDescriptor;
// LibreOffice's deflater runs at zlib's default level.
constexpr int kWriterLevel = 6;

// Lays members out one after another through out_ and keeps one MemberRecord per member for the
// central directory. Every Add call comes before Finish, and out_ must outlive the writer.
class DocumentWriter {
public:
    explicit DocumentWriter(Output& out) : out_(out) {}

    void WriteLocalHeader(const MemberRecord& m, std::uint16_t flags) {
        zip::LocalHeader h;
        h.versionNeeded = kVersion;
        h.flags = flags;
        h.method = m.method;
        h.modTime = kDosTime;
        h.modDate = kDosDate;
        // With the descriptor flag the CRC and sizes are not known yet, so they are not set here.
        // The data descriptor written after the compressed data carries them instead.
        if ((flags & kFlagDescriptor) == 0) {
            h.crc32 = m.crc32;
            h.compressedSize = m.compressedSize;
            h.uncompressedSize = m.uncompressedSize;
        }
        h.nameLength = static_cast<std::uint16_t>(m.name.size());
        // The name follows the fixed part directly, with no extra field.
        out_.Write(RecordBytes(h, zip::local::kFixedSize) + m.name);
    }

    // A stored member: CRC and sizes in its local header, no descriptor.
    void AddStored(const std::string& name, const std::uint8_t* data, std::size_t n) {
        MemberRecord m;
        m.name = name;
        m.method = 0;
        // The header offset is read before the header is written and the data offset after it. For
        // an 8-byte name, dataOffset is headerOffset plus local::kFixedSize plus 8.
        m.headerOffset = out_.Offset();
        // Stored data is wholly in memory, so its CRC and sizes go straight into the local header.
        m.crc32 = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(n)));
        m.compressedSize = m.uncompressedSize = static_cast<std::uint32_t>(n);
        WriteLocalHeader(m, kFlagUtf8);
        m.dataOffset = out_.Offset();
        out_.Write(data, n);
        members_.push_back(m);
    }

    void AddStored(const std::string& name, const std::string& data) {
        AddStored(name, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }

    // A deflated member streamed from `produce`, which appends the next piece of the
    // member's text to its argument and returns false when there is no more.
    template <typename Producer>
    bool AddDeflated(const std::string& name, Producer produce) {
        MemberRecord m;
        m.name = name;
        // Method 8 is deflate. Finish uses method 8 to tell which members were written with a
        // descriptor.
        m.method = 8;
        m.headerOffset = out_.Offset();
        WriteLocalHeader(m, kFlagUtf8 | kFlagDescriptor);
        m.dataOffset = out_.Offset();

        z_stream z{};
        // Window bits of -15 select raw deflate with no zlib header or trailer, which is the form
        // ZIP stores. Memory level 8 is zlib's default.
        if (deflateInit2(&z, kWriterLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        std::string piece;
        std::array<std::uint8_t, 65536> buffer{};
        // crc32 with a null buffer returns the initial CRC value, which each piece then updates in
        // order.
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        std::uint64_t in = 0;
        std::uint64_t produced = 0;
        bool more = true;
        while (true) {
            // The piece is emptied before every call. ContentProducer depends on this, because it
            // measures its progress from piece.size().
            piece.clear();
            if (more) {
                // The producer's last piece arrives together with false, so that piece is still
                // hashed and then compressed with Z_FINISH.
                more = produce(piece);
            }
            crc =
                static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                                                 static_cast<uInt>(piece.size())));
            in += piece.size();
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            // Z_NO_FLUSH lets zlib hold back output between pieces. Only the final pass forces out
            // all remaining output and the end of the stream.
            const int flush = more ? Z_NO_FLUSH : Z_FINISH;
            int rc = Z_OK;
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                rc = deflate(&z, flush);
                const std::size_t have = buffer.size() - z.avail_out;
                out_.Write(buffer.data(), have);
                produced += have;
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (!more) {
                break;
            }
        }
        // The sizes come from the counters kept in the loop, not from z.total_in and z.total_out.
        deflateEnd(&z);
        m.crc32 = crc;
        m.compressedSize = static_cast<std::uint32_t>(produced);
        m.uncompressedSize = static_cast<std::uint32_t>(in);
        zip::DataDescriptor d;
        d.crc32 = m.crc32;
        d.compressedSize = m.compressedSize;
        d.uncompressedSize = m.uncompressedSize;
        // The descriptor follows the compressed bytes directly, and Finish repeats the same CRC
        // and sizes in the central record.
        out_.Write(RecordBytes(d, zip::descriptor::kFixedSize));
        members_.push_back(m);
        return true;
    }

    bool AddDeflated(const std::string& name, const std::string& text) {
        bool given = false;
        // Hands over the whole text on the first call and returns false at once, so AddDeflated
        // makes a single Z_FINISH pass over it.
        return AddDeflated(name, [&](std::string& piece) {
            if (!given) {
                piece = text;
                given = true;
            }
            return false;
        });
    }

    // The central directory and the end record; returns where the directory begins.
    std::int64_t Finish() {
        const std::int64_t start = out_.Offset();
        for (const MemberRecord& m : members_) {
            // AddDeflated uses method 8 and AddStored uses 0, so the method tells which members
            // carried a descriptor. The central flags must match what each local header said.
            const bool descriptor = m.method == 8;
            zip::CentralRecord c;
            c.versionMadeBy = kVersion;
            c.versionNeeded = kVersion;
            c.flags = descriptor ? (kFlagUtf8 | kFlagDescriptor) : kFlagUtf8;
            c.method = m.method;
            c.modTime = kDosTime;
            c.modDate = kDosDate;
            c.crc32 = m.crc32;
            c.compressedSize = m.compressedSize;
            c.uncompressedSize = m.uncompressedSize;
            c.nameLength = static_cast<std::uint16_t>(m.name.size());
            // Offsets and sizes go into the 32-bit fields of the classic ZIP records; no ZIP64
            // records are written.
            c.localHeaderOffset = static_cast<std::uint32_t>(m.headerOffset);
            out_.Write(RecordBytes(c, zip::central::kFixedSize) + m.name);
        }
        // The directory size is measured with the offset counter rather than summed record by
        // record.
        const std::int64_t size = out_.Offset() - start;
        zip::EndRecord e;
        // A single-disk archive, so the entries on this disk equal the total.
        e.entriesThisDisk = static_cast<std::uint16_t>(members_.size());
        e.totalEntries = e.entriesThisDisk;
        e.centralSize = static_cast<std::uint32_t>(size);
        e.centralOffset = static_cast<std::uint32_t>(start);
        out_.Write(RecordBytes(e, zip::endrec::kFixedSize));
        // The returned start is the point where the damaged copy is cut.
        return start;
    }

    // Returns a mutable reference. MakeDocument reads the last record early and copies the whole
    // list after Finish.
    std::vector<MemberRecord>& Members() { return members_; }

private:
    Output& out_;
    std::vector<MemberRecord> members_;
};

constexpr const char* kWords[] = {
    "the",       "of",       "and",       "to",        "in",       "a",         "is",
    "that",      "for",      "it",        "as",        "was",      "with",      "be",
    "by",        "on",       "not",       "he",        "this",     "are",       "or",
    "his",       "from",     "at",        "which",     "but",      "have",      "an",
    "had",       "they",     "you",       "were",      "their",    "one",       "all",
    "we",        "can",      "her",       "has",       "there",    "been",      "if",
    "more",      "when",     "will",      "would",     "who",      "so",        "no",
    "report",    "village",  "river",     "morning",   "letter",   "garden",    "winter",
    "council",   "harbour",  "station",   "measure",   "question", "answer",    "evening",
    "afternoon", "road",     "bridge",    "market",    "summer",   "meeting",   "committee",
    "figures",   "table",    "chapter",   "section",   "survey",   "field",     "notes",
    "weather",   "boundary", "mill",      "church",    "school",   "records",   "account",
    "payment",   "delivery", "order",     "customer",  "supplier", "agreement", "invoice",
    "quarter",   "results",  "growth",    "decline",   "estimate", "approval",  "proposal",
    "plan",      "project",  "schedule",  "budget",    "staff",    "visitors",  "weekly",
    "monthly",   "annual",   "previous",  "following", "several",  "important", "general",
    "local",     "public",   "private",   "small",     "large",    "early",     "late",
    "careful",   "written",  "received",  "described", "expected", "observed",  "recorded",
    "returned",  "prepared", "noted",     "agreed",    "reported", "completed", "although",
    "however",   "because",  "therefore", "during",    "between",  "without",   "within",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::string PictureName(Random& rnd, int index) {
    char hex[41];
    // Writes exactly 40 hex digits into the 41-byte buffer: 13 fixed, then fields of 3, 7, 8 and 9
    // digits. index % 4096 keeps the first field at three digits. The last value is a 28-bit
    // number times 16 plus 0xC, at most 0xFFFFFFFC, so it fits the nine-digit field.
    std::snprintf(hex, sizeof hex, "1000000000000%03X%07X%08X%09X", index % 4096,
                  static_cast<unsigned>(rnd.Next() & 0xFFFFFFF),
                  static_cast<unsigned>(rnd.Next() & 0xFFFFFFFF),
                  static_cast<unsigned>(rnd.Next() & 0xFFFFFFF) * 16u + 0xC);
    // Every third picture, starting at index 0, is a JPEG and the rest are PNG. The extension
    // later chooses the MIME type and the signature bytes.
    return std::string("Pictures/") + hex + (index % 3 == 0 ? ".jpg" : ".png");
}

// The text body of content.xml, made piece by piece: paragraphs of ordinary sentences, a
// heading now and then, and a frame for each picture spread evenly through the text.
class ContentProducer {
public:
    // The fixed seed keeps the body text the same for a given target and picture list. pictures_
    // is a reference, so the vector must outlive the producer.
    ContentProducer(std::uint64_t target, const std::vector<std::string>& pictures)
        : target_(target), pictures_(pictures), rnd_(0xC0FFEE) {}

    bool operator()(std::string& piece) {
        // Only the first piece gets the prologue.
        if (!started_) {
            piece += Prologue();
            started_ = true;
        }
        // A piece grows until it reaches 64 KiB, overshooting by at most one block. It stops early
        // once the target is met and every picture has been placed.
        while (piece.size() < 65536 &&
               (produced_ + piece.size() < target_ || nextPicture_ < pictures_.size())) {
            const std::uint64_t at = produced_ + piece.size();
            // Picture i is placed once the text reaches target*(i+1)/(n+1). With a target of
            // 1,000,000 and three pictures, they land at 250,000, 500,000 and 750,000. Every
            // threshold lies below the target, so any picture still left when the target is passed
            // follows at once.
            if (nextPicture_ < pictures_.size() &&
                at >= target_ * (nextPicture_ + 1) / (pictures_.size() + 1)) {
                piece += Frame(nextPicture_);
                ++nextPicture_;
            } else if (rnd_.Between(0, 24) == 0) {
                piece += "<text:h text:style-name=\"Heading_20_2\" text:outline-level=\"2\">";
                Sentence(piece, 3, 7, false);
                piece += "</text:h>";
            } else {
                piece += "<text:p text:style-name=\"P";
                piece += std::to_string(rnd_.Between(1, 4));
                piece += "\">";
                const auto sentences = rnd_.Between(2, 7);
                for (std::uint64_t s = 0; s < sentences; ++s) {
                    Sentence(piece, 6, 22, true);
                    piece += ' ';
                }
                // Each sentence left a trailing space, and the last one becomes the '<' of the
                // closing tag, so "Done. " ends as "Done.</text:p>". At least two sentences are
                // written, so that space is always present.
                piece.back() = '<';
                piece += "/text:p>";
            }
        }
        // The closing tags go only into the last piece, the one returned with false.
        bool more = produced_ + piece.size() < target_ || nextPicture_ < pictures_.size();
        if (!more) {
            piece += "</office:text></office:body></office:document-content>";
        }
        // produced_ counts every byte handed out, the prologue and closing tags included.
        produced_ += piece.size();
        return more;
    }

private:
    static std::string Prologue() {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<office:document-content "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
               "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
               "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
               "office:version=\"1.3\"><office:automatic-styles>"
               "<style:style style:name=\"P1\" style:family=\"paragraph\" "
               "style:parent-style-name=\"Standard\"/>"
               "<style:style style:name=\"P2\" style:family=\"paragraph\" "
               "style:parent-style-name=\"Text_20_body\"/>"
               "<style:style style:name=\"P3\" style:family=\"paragraph\" "
               "style:parent-style-name=\"Text_20_body\"><style:paragraph-properties "
               "fo:text-align=\"justify\"/></style:style>"
               "<style:style style:name=\"P4\" style:family=\"paragraph\" "
               "style:parent-style-name=\"Text_20_body\"><style:text-properties "
               "fo:font-style=\"italic\"/></style:style>"
               "<style:style style:name=\"fr1\" style:family=\"graphic\" "
               "style:parent-style-name=\"Graphics\"/>"
               "</office:automatic-styles><office:body><office:text>";
    }

    std::string Frame(std::size_t i) {
        // Image names and z-index are numbered from 1. The href is the member name the picture is
        // stored under, so the frame points at that member.
        const std::string n = std::to_string(i + 1);
        return "<text:p text:style-name=\"P1\"><draw:frame draw:style-name=\"fr1\" "
               "draw:name=\"Image" +
               n +
               "\" text:anchor-type=\"as-char\" svg:width=\"15.92cm\" svg:height=\"10.61cm\" "
               "draw:z-index=\"" +
               n + "\"><draw:image xlink:href=\"" + pictures_[i] +
               "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\" "
               "draw:mime-type=\"image/" +
               (pictures_[i].ends_with(".jpg") ? "jpeg" : "png") + "\"/></draw:frame></text:p>";
    }

    void Sentence(std::string& s, int minWords, int maxWords, bool stop) {
        // Picks minWords to maxWords words. The first is capitalised by an ASCII shift, which
        // works because every entry in kWords begins with a lowercase letter. A comma follows a
        // non-final word with a chance of 1 in 12, and a full stop is added only when stop is set;
        // headings pass false.
        const auto words = rnd_.Between(static_cast<std::uint64_t>(minWords),
                                        static_cast<std::uint64_t>(maxWords));
        for (std::uint64_t w = 0; w < words; ++w) {
            std::string word = kWords[rnd_.Next() % kWordCount];
            if (w == 0) {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            } else {
                s += ' ';
            }
            s += word;
            if (w + 1 < words && rnd_.Between(0, 11) == 0) {
                s += ',';
            }
        }
        if (stop) {
            s += '.';
        }
    }

    std::uint64_t target_;
    const std::vector<std::string>& pictures_;
    Random rnd_;
    bool started_ = false;
    std::uint64_t produced_ = 0;
    std::size_t nextPicture_ = 0;
};

std::string Repeat(const std::string& unit, int count) {
    // A count of zero or less gives an empty string.
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += unit;
    }
    return s;
}

std::string MetaXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.3\">"
           "<office:meta><meta:creation-date>2026-12-11T10:30:00</meta:creation-date>"
           "<meta:generator>Benchmark/1.0</meta:generator><meta:editing-cycles>7"
           "</meta:editing-cycles></office:meta></office:document-meta>";
}

std::string SettingsXml() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-settings "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.3\">"
        "<office:settings><config:config-item-set config:name=\"ooo:configuration-settings\">";
    // 160 boolean items; those whose index divides by 3 (Setting0, Setting3 and so on) are true.
    for (int i = 0; i < 160; ++i) {
        s += "<config:config-item config:name=\"Setting" + std::to_string(i) +
             "\" config:type=\"boolean\">" + (i % 3 ? "false" : "true") + "</config:config-item>";
    }
    return s + "</config:config-item-set></office:settings></office:document-settings>";
}

std::string StylesXml() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
        "office:version=\"1.3\"><office:styles>";
    // 60 paragraph styles whose font size cycles through 9 to 16 pt.
    for (int i = 0; i < 60; ++i) {
        s += "<style:style style:name=\"Style" + std::to_string(i) +
             "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
             "<style:paragraph-properties fo:margin-top=\"0.212cm\" fo:margin-bottom=\"0.212cm\"/>"
             "<style:text-properties fo:font-size=\"" +
             std::to_string(9 + i % 8) + "pt\"/></style:style>";
    }
    return s + "</office:styles></office:document-styles>";
}

std::string ManifestRdf() {
    // The same description is repeated three times.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           Repeat(
               "<rdf:Description rdf:about=\"content.xml\"><rdf:type "
               "rdf:resource=\"http://docs.oasis-open.org/ns/office/1.2/meta/odf#ContentFile\"/>"
               "</rdf:Description>",
               3) +
           "</rdf:RDF>";
}

std::string ManifestXml(const std::vector<std::string>& pictures) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.3\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>";
    // Appends to s through the capture, so entries appear in call order.
    auto entry = [&](const std::string& path, const std::string& type) {
        s += "<manifest:file-entry manifest:full-path=\"" + path + "\" manifest:media-type=\"" +
             type + "\"/>";
    };
    entry("Configurations2/", "application/vnd.sun.xml.ui.configuration");
    entry("manifest.rdf", "application/rdf+xml");
    entry("meta.xml", "text/xml");
    entry("settings.xml", "text/xml");
    entry("Thumbnails/thumbnail.png", "image/png");
    entry("styles.xml", "text/xml");
    entry("content.xml", "text/xml");
    // Each picture is typed by its extension, the same way the frames in content.xml are.
    for (const std::string& p : pictures) {
        entry(p, p.ends_with(".jpg") ? "image/jpeg" : "image/png");
    }
    return s + "</manifest:manifest>";
}

// Incompressible picture bytes behind a real PNG or JPEG signature.
void PictureBytes(Random& rnd, const std::string& name, std::vector<std::uint8_t>& data) {
    // Random bytes go in first, then the signature over the start. A buffer shorter than the
    // signature gets only as many signature bytes as it holds, and any name not ending in .png
    // gets the JPEG signature.
    rnd.Fill(data.data(), data.size());
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const std::uint8_t kJpeg[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    if (name.ends_with(".png")) {
        std::memcpy(data.data(), kPng, std::min<std::size_t>(8, data.size()));
    } else {
        std::memcpy(data.data(), kJpeg, std::min<std::size_t>(4, data.size()));
    }
}

bool CopyPrefix(const std::string& from, const std::string& to, std::int64_t length) {
    // Copies the first length bytes of from into to, reading in steps of up to 64 KiB.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    Output out;
    if (!out.Open(to)) {
        ::close(in);
        return false;
    }
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t left = length;
    while (left > 0) {
        const ssize_t n = ::read(in, buffer.data(),
                                 static_cast<std::size_t>(std::min<std::int64_t>(left, 65536)));
        // A read error or an early end of file stops the copy; left then stays above zero and the
        // result is false.
        if (n <= 0) {
            break;
        }
        out.Write(buffer.data(), static_cast<std::size_t>(n));
        left -= n;
    }
    ::close(in);
    // True only if every requested byte was copied and the output was flushed and closed.
    return out.Close() && left == 0;
}

}  // namespace

bool MakeDocument(const std::string& folder, const std::string& stem, std::int64_t targetBytes,
                  Document& doc, std::string& error) {
    // Resets doc, then writes the intact file and its damaged copy into folder. On any failure it
    // returns false with error set.
    doc = Document{};
    doc.intactPath = folder + "/" + stem + ".odt";
    doc.damagedPath = folder + "/" + stem + "-damaged.odt";

    // Text makes up about a tenth of the document before compression; pictures of
    // 50 KB to 1 MB fill the rest.
    const auto contentTarget = static_cast<std::uint64_t>(targetBytes / 10);
    // The seed depends only on targetBytes, so the same target rebuilds the same picture sizes,
    // names and bytes.
    Random rnd(static_cast<std::uint64_t>(targetBytes) * 2654435761u + 17);
    std::vector<std::uint64_t> weights;
    std::uint64_t planned = 0;
    const std::uint64_t pictureBudget = static_cast<std::uint64_t>(targetBytes) * 96 / 100;
    // Weights are drawn until they cover 96% of the target. Each is at most 1,000,000, so a
    // 10,000,000-byte target needs at least 10 pictures, and a target of zero gives none.
    while (planned < pictureBudget) {
        weights.push_back(rnd.Between(50'000, 1'000'000));
        planned += weights.back();
    }
    std::vector<std::string> pictures;
    // Names are drawn only after all weights, which keeps the order of random draws, and so the
    // output, fixed.
    for (std::size_t i = 0; i < weights.size(); ++i) {
        pictures.push_back(PictureName(rnd, static_cast<int>(i)));
    }

    Output out;
    if (!out.Open(doc.intactPath)) {
        error = "cannot create " + doc.intactPath;
        return false;
    }
    DocumentWriter writer(out);
    // ODF expects mimetype as the first member, stored uncompressed.
    writer.AddStored("mimetype", "application/vnd.oasis.opendocument.text");
    for (const char* sub :
         {"toolpanel", "progressbar", "statusbar", "toolbar", "floater", "popupmenu", "menubar"}) {
        // Empty stored members whose names end in '/' stand for directories.
        writer.AddStored(std::string("Configurations2/") + sub + "/", "");
    }
    // Once ok is false, the && chains skip each later deflated member, while stored members are
    // still written. The failure is reported after the file is closed.
    bool ok = writer.AddDeflated("manifest.rdf", ManifestRdf()) &&
              writer.AddDeflated("meta.xml", MetaXml()) &&
              writer.AddDeflated("settings.xml", SettingsXml());
    std::vector<std::uint8_t> thumbnail(16384);
    PictureBytes(rnd, "Thumbnails/thumbnail.png", thumbnail);
    writer.AddStored("Thumbnails/thumbnail.png", thumbnail.data(), thumbnail.size());
    ok = ok && writer.AddDeflated("styles.xml", StylesXml());
    ContentProducer content(contentTarget, pictures);
    ok = ok && writer.AddDeflated("content.xml", std::ref(content));
    // When its deflate succeeded, content.xml is the member just added, and its uncompressed size
    // is the length of the generated XML.
    doc.contentXmlSize = writer.Members().back().uncompressedSize;

    // The pictures take what is left of the target, shared out by their weights.
    const std::int64_t manifestRoom = 200 + 200 * static_cast<std::int64_t>(pictures.size());
    // The remainder has a floor of 1 KiB per picture. A 10,000,000-byte target with 1,000,000
    // bytes already written and 12 pictures leaves 10,000,000 - 1,000,000 - 2,600 - 996 =
    // 8,996,404.
    const std::int64_t left =
        std::max<std::int64_t>(targetBytes - out.Offset() - manifestRoom -
                                   static_cast<std::int64_t>(pictures.size()) * (30 + 53),
                               static_cast<std::int64_t>(pictures.size()) * 1024);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Each picture takes its weight's share of that room, and at least 1024 bytes. With left
        // 8,996,404, planned 9,600,000 and weight 480,000, the picture is 449,820 bytes.
        const auto size = static_cast<std::size_t>(std::max<std::int64_t>(
            1024,
            left * static_cast<std::int64_t>(weights[i]) / static_cast<std::int64_t>(planned)));
        // One buffer is reused and resized for each picture.
        data.resize(size);
        PictureBytes(rnd, pictures[i], data);
        writer.AddStored(pictures[i], data.data(), data.size());
    }
    // The manifest comes after all pictures and lists every picture name.
    ok = ok && writer.AddDeflated("META-INF/manifest.xml", ManifestXml(pictures));
    // Finish writes the directory and end record; its start is kept for the damaged copy.
    const std::int64_t directory = writer.Finish();
    // Taken before Close from the offset counter, which already counts buffered bytes.
    doc.intactSize = out.Offset();
    // A failed deflate and a failed write both end here with the same message.
    if (!out.Close() || !ok) {
        error = "cannot write " + doc.intactPath;
        return false;
    }
    // Records are copied out only when the intact file was written without error.
    doc.members = writer.Members();
    doc.pictures = static_cast<int>(pictures.size());

    // The damage: everything from the central directory on is lost.
    doc.damagedSize = directory;
    if (!CopyPrefix(doc.intactPath, doc.damagedPath, directory)) {
        error = "cannot write " + doc.damagedPath;
        return false;
    }
    return true;
}

}  // namespace bench
