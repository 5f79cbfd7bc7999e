// Writes the seed inputs of the fuzz targets, made with the test archive builder:
//   ordwyn_fuzz_seeds <folder>
// fills <folder>/document, <folder>/zip_reader (the same archives: sound ones, damaged
// ones and ones with unusual records) and <folder>/zip_roundtrip (member lists in the
// layout fuzz_zip_roundtrip.cpp reads). The real fixtures in tests/data are added by the
// fuzz step itself.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using namespace testsupport;

// Stored uncompressed (method 0) as the first member of Document(), so its text appears as plain
// bytes near the start of the archive.
const char kMimeType[] = "application/vnd.oasis.opendocument.text";
const char kContent[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
    "<text:p>Dear reader, the first paragraph.</text:p><text:p>The second one.</text:p>"
    "</office:text></office:body></office:document-content>";
const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
    "<manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// Builds a member with the given name, data and compression method: 8 (deflate) unless a caller
// passes 0 (stored) or another number; every other Member field keeps its default.
Member M(std::string name, Bytes data, std::uint16_t method = 8) {
    Member m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.method = method;
    return m;
}

// The order matters: Archives() reaches content.xml as members[1], and mimetype is the only stored
// member here.
std::vector<Member> Document() {
    return {M("mimetype", ToBytes(kMimeType), 0), M("content.xml", ToBytes(kContent)),
            M("META-INF/manifest.xml", ToBytes(kManifest))};
}

// Only the local parts, as when the end of a document was lost.
Bytes LocalPartsOnly(const Archive& a) {
    // Keeps the bytes from offset 0 up to where the central directory begins, so the central
    // directory and the end record that follows it are both dropped.
    return Bytes(a.bytes.begin(), a.bytes.begin() + static_cast<long>(a.centralDirectory));
}

// Each pair is a seed file name and its bytes; main writes this same list into two folders.
std::vector<std::pair<std::string, Bytes>> Archives() {
    std::vector<std::pair<std::string, Bytes>> out;
    const Archive doc = BuildArchive(Document());
    out.push_back({"document", doc.bytes});
    out.push_back({"no-central-directory", LocalPartsOnly(doc)});
    Bytes half = doc.bytes;
    // A 1000-byte archive keeps its first 500 bytes, which cuts off the central directory and
    // possibly part of the member data.
    half.resize(half.size() / 2);
    out.push_back({"cut-in-half", half});
    Bytes broken = doc.bytes;
    // members[1].data is used as an offset into the archive bytes, so the flip lands inside
    // content.xml's compressed data.
    broken[doc.members[1].data + 3] ^= 0x55;  // the deflate stream turns invalid
    out.push_back({"broken-deflate", broken});
    // Leading bytes shift every offset in the archive away from 0.
    Bytes prefixed = ToBytes("junk in front of the archive ");
    PutBytes(prefixed, doc.bytes);
    out.push_back({"prefixed", prefixed});

    std::vector<Member> described = Document();
    for (Member& m : described) {
        // Every member gets a data descriptor; the local-only variant then also loses the central
        // directory.
        m.useDescriptor = true;
    }
    const Archive withDescriptors = BuildArchive(described);
    out.push_back({"descriptors", withDescriptors.bytes});
    out.push_back({"descriptors-local-only", LocalPartsOnly(withDescriptors)});

    Member stamped = M("content.xml", ToBytes(kContent));
    // Only the local header's extra field carries the timestamp record; the central directory
    // entry has none.
    stamped.localExtra = ExtendedTimestamp(7, {1000000000, 1100000000, 1200000000});
    out.push_back({"extended-timestamp", BuildArchive({stamped}).bytes});

    Member folder = M("Pictures/", {}, 0);
    // The low byte of the external attributes holds DOS attribute bits: 0x10 marks a folder and
    // 0x01 read-only.
    folder.externalAttributes = 0x10;
    Member readOnly = M("Pictures/image.png", Bytes(200, 0x89), 0);
    readOnly.externalAttributes = 0x01;
    out.push_back({"folder-and-read-only", BuildArchive({folder, readOnly}).bytes});

    // Names with parent steps, a leading '/', backslash separators and bytes above 0x7F, each with
    // one byte of content.
    out.push_back(
        {"hostile-names",
         BuildArchive({M("../../escape.xml", ToBytes("x")), M("/etc/absolute.xml", ToBytes("y")),
                       M("a\\..\\..\\b.xml", ToBytes("z")), M("\x80\x9d\xff.xml", ToBytes("w"))})
             .bytes});
    // A method number other than 0 and 8.
    out.push_back(
        {"unknown-method", BuildArchive({M("content.xml", ToBytes(kContent), 12)}).bytes});

    Bytes endOnly;
    // An archive made of nothing but an end record with default fields.
    AppendEndRecord(endOnly, EndRecord{});
    out.push_back({"end-record-only", endOnly});

    // Two complete copies of the document archive, one after the other.
    Bytes twice = doc.bytes;
    PutBytes(twice, doc.bytes);
    out.push_back({"two-archives", twice});

    std::vector<Member> many;
    // Forty members alternating between stored (even i) and deflated (odd i): m0 is stored, m1
    // deflated, and so on.
    for (int i = 0; i < 40; ++i) {
        // Appended, not prepended: GCC 12 at -O3 takes "m" + string for overlapping copies.
        std::string name = "m";
        name += std::to_string(i);
        many.push_back(
            M(name, ToBytes(std::to_string(i)), static_cast<std::uint16_t>(i % 2 == 0 ? 0 : 8)));
    }
    out.push_back({"many-members", BuildArchive(many).bytes});
    return out;
}

// Writes one member in the layout fuzz_zip_roundtrip.cpp parses. The name length is cut to one
// byte, so a 256-byte name would be written with a length of 0.
void PutMember(Bytes& out, const std::string& name, const Bytes& content) {
    Put8(out, static_cast<std::uint8_t>(name.size()));
    PutBytes(out, name);
    // The content length is cut to 16 bits, so contents longer than 65535 bytes would be
    // mislabelled.
    Put16(out, static_cast<std::uint16_t>(content.size()));
    PutBytes(out, content);
}

std::vector<std::pair<std::string, Bytes>> RoundTrips() {
    std::vector<std::pair<std::string, Bytes>> out;
    Bytes doc;
    PutMember(doc, "mimetype", ToBytes(kMimeType));
    PutMember(doc, "content.xml", ToBytes(kContent));
    // The backslash is expected back from the reader as '/', since ExpectedName rewrites it.
    PutMember(doc, "META-INF\\manifest.xml", ToBytes(kManifest));
    out.push_back({"document", doc});

    Bytes code;
    // Each byte of this name passes through AnsiToWide in the target's Parse, so high bytes go
    // through the code-page table.
    PutMember(code, "\x80\x81\x8d\x8f\x90\x9d\xe9\xff\x52.xml", ToBytes("code page"));
    // The explicit length of 15 keeps the zero byte. Parse reads 0xFF 0x00 as character 0x0100 + 0
    // = U+0100, which WideToAnsi cannot map, so AddFile must refuse this name.
    PutMember(code, std::string("Pictures/\xff\x00.png", 15),
              Bytes(300, 0xAB));  // outside the code page
    out.push_back({"code-page", code});

    Bytes lengths;
    // The largest length one byte can write.
    PutMember(lengths, std::string(255, 'n'), ToBytes("longest name of one byte count"));
    // An empty name: ExpectedName returns false, so AddFile must answer BadArgument.
    PutMember(lengths, "", ToBytes("no name"));
    // The length of 3 keeps the zero; ExpectedName refuses any name containing L'\0'.
    PutMember(lengths, std::string("a\0b", 3), ToBytes("a zero in the name"));
    // Empty content is written as two zero length bytes.
    PutMember(lengths, "empty.png", {});
    out.push_back({"lengths", lengths});

    Bytes big;
    Bytes content;
    // Each byte is (i*7) ^ (i>>3) truncated to 8 bits; for example, i = 8 gives 56 ^ 1 = 57.
    for (int i = 0; i < 4000; ++i) {
        content.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 3)));
    }
    PutMember(big, "styles.xml", content);
    out.push_back({"incompressible", big});
    return out;
}

// Ignores the result of mkdir, so an existing folder is reused. Stops at the first file that
// cannot be written and reports it on stderr.
bool Write(const std::string& folder, const std::vector<std::pair<std::string, Bytes>>& seeds) {
    mkdir(folder.c_str(), 0755);
    for (const auto& [name, bytes] : seeds) {
        if (!WriteFileBytes(platform::FromNative(folder + "/" + name), bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ordwyn_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    // Made before its subfolders, which Write creates one level below it.
    mkdir(root.c_str(), 0755);
    const auto archives = Archives();
    // The && stops at the first folder that fails, leaving later folders unwritten; exit code 1
    // means a failed write, 2 a usage error.
    const bool ok = Write(root + "/document", archives) && Write(root + "/zip_reader", archives) &&
                    Write(root + "/zip_roundtrip", RoundTrips());
    return ok ? 0 : 1;
}
