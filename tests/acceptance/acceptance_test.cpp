// Acceptance with a real office program: damaged copies of documents written by LibreOffice
// are repaired with the built ordwyn-repair, each repaired document must pass `unzip -t`, and
// LibreOffice must open it and find the text of every paragraph that lay wholly before the
// damage.
//
// Some damage leaves every member's bytes in place (the directory lost, the end record zeroed,
// garbage in front, cuts inside the directory): every paragraph must come back. Other damage
// hits the members: cuts inside the content part and at several points of the member area,
// bit flips inside the content part's deflated data, the content part's local header destroyed
// while the central directory survives, a cut inside the manifest. A paragraph
// lies wholly before the damage when its closing tag lies inside the part of the content that
// the undamaged bytes still give when inflated. A fault in a stored content part whose
// surroundings are sound (an invalid byte, the first '<' flipped) is stepped over: every
// paragraph but the one it hit must come back.
//
// Every damaged copy of every document is repaired in one run of ordwyn-repair and converted
// in one run of LibreOffice.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using testsupport::Bytes;

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs a shell command; its exit status, or -1 when it did not end normally.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ReadData(const std::string& name) {
    const auto bytes =
        testsupport::ReadFileBytes(platform::FromNative(ORDWYN_TEST_DATA_DIR "/" + name));
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(Bytes{});
}

std::vector<std::string> Paragraphs(const std::string& fixture) {
    std::istringstream in(ReadText(ORDWYN_TEST_DATA_DIR "/" + fixture + ".paragraphs.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Where a member lies in an undamaged archive, from its central record.
struct Span {
    std::size_t header = 0;
    std::size_t data = 0;
    std::size_t packed = 0;
    std::uint16_t method = 0;
};

Span FindMember(const Bytes& archive, const std::string& name) {
    using testsupport::Get16;
    using testsupport::Get32;
    namespace c = testsupport::central;
    const std::size_t end = archive.size() - testsupport::endrec::kFixedSize;
    std::size_t pos = Get32(archive, end + testsupport::endrec::kCentralOffset);
    while (pos + c::kFixedSize <= end && Get32(archive, pos) == testsupport::kCentralRecordSig) {
        const std::size_t nameLength = Get16(archive, pos + c::kNameLength);
        const std::string entry(
            archive.begin() + static_cast<std::ptrdiff_t>(pos + c::kFixedSize),
            archive.begin() + static_cast<std::ptrdiff_t>(pos + c::kFixedSize + nameLength));
        if (entry == name) {
            Span span;
            span.header = Get32(archive, pos + c::kLocalHeaderOffset);
            span.data = span.header + testsupport::local::kFixedSize +
                        Get16(archive, span.header + testsupport::local::kNameLength) +
                        Get16(archive, span.header + testsupport::local::kExtraLength);
            span.packed = Get32(archive, pos + c::kCompressedSize);
            span.method = Get16(archive, pos + c::kMethod);
            return span;
        }
        pos += c::kFixedSize + nameLength + Get16(archive, pos + c::kExtraLength) +
               Get16(archive, pos + c::kCommentLength);
    }
    ADD_FAILURE() << "no member " << name;
    return {};
}

// Raw inflate of as much as the bytes give, stopping quietly where they break off.
std::string InflatePrefix(const std::uint8_t* data, std::size_t size) {
    std::string out;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        return out;
    }
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    char buffer[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
            break;
        }
    }
    inflateEnd(&z);
    return out;
}

// The text of every paragraph and heading of a content part, with the offset just past its
// closing tag.
struct ParagraphEnd {
    std::string text;
    std::size_t end = 0;
};

std::vector<ParagraphEnd> ParagraphEnds(const std::string& content) {
    struct State {
        XML_Parser parser;
        std::vector<ParagraphEnd> done;
        std::vector<std::string> open;  // text of the paragraphs being read
    } state{XML_ParserCreate(nullptr), {}, {}};
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(
        state.parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto& st = *static_cast<State*>(data);
            const std::string n = name;
            if (n == "text:p" || n == "text:h") {
                st.open.emplace_back();
            }
        },
        [](void* data, const XML_Char* name) {
            auto& st = *static_cast<State*>(data);
            const std::string n = name;
            if ((n == "text:p" || n == "text:h") && !st.open.empty()) {
                const std::size_t end = static_cast<std::size_t>(
                    XML_GetCurrentByteIndex(st.parser) + XML_GetCurrentByteCount(st.parser));
                st.done.push_back({st.open.back(), end});
                st.open.pop_back();
            }
        });
    XML_SetCharacterDataHandler(state.parser, [](void* data, const XML_Char* text, int length) {
        auto& st = *static_cast<State*>(data);
        for (std::string& open : st.open) {
            open.append(text, static_cast<std::size_t>(length));
        }
    });
    EXPECT_EQ(XML_Parse(state.parser, content.data(), static_cast<int>(content.size()), 1),
              XML_STATUS_OK);
    XML_ParserFree(state.parser);
    return state.done;
}

struct Damaged {
    std::string label;
    Bytes bytes;
    // How much of the content part the damaged file still holds, inflated; npos: all of it.
    std::size_t contentKept = std::string::npos;
    // Every member's bytes are still in place: the repaired document holds every member of
    // the original byte for byte, and its log tells of no loss.
    bool whole = false;
    // What the log's losses line must name.
    std::string lossNamed;
    // A damaged spot in the content part that the repair steps over: every paragraph must
    // come back but the one it hit.
    std::size_t spoiled = std::string::npos;
};

// The inflated length of the content part that survives when the bytes from `at` on are lost.
std::size_t ContentBefore(const Bytes& original, const Span& content, std::size_t at) {
    if (at <= content.data) {
        return 0;
    }
    if (at >= content.data + content.packed) {
        return std::string::npos;
    }
    return InflatePrefix(original.data() + content.data, at - content.data).size();
}

// Damaged copies of an intact document.
std::vector<Damaged> DamagedCopies(const Bytes& original) {
    const std::size_t end = original.size() - testsupport::endrec::kFixedSize;
    EXPECT_EQ(testsupport::Get32(original, end), testsupport::kEndRecordSig);
    const std::size_t directory =
        testsupport::Get32(original, end + testsupport::endrec::kCentralOffset);
    const Span content = FindMember(original, "content.xml");
    const Span manifest = FindMember(original, "META-INF/manifest.xml");
    EXPECT_EQ(content.method, 8);

    std::vector<Damaged> copies;
    // Every member's bytes in place.
    const auto whole = [&](std::string label, Bytes bytes) {
        copies.push_back({std::move(label), std::move(bytes), std::string::npos, true, {}});
    };
    whole("undamaged", original);
    whole("directory-lost", Bytes(original.begin(), original.begin() + directory));
    Bytes zeroed = original;
    std::fill(zeroed.begin() + end, zeroed.end(), 0);
    whole("end-record-zeroed", zeroed);
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>((i * 37 + 11) % 0x4F);  // no 'P', no signature
    }
    garbage.insert(garbage.end(), original.begin(), original.end());
    whole("garbage-in-front", garbage);
    const std::size_t middle = directory + (end - directory) / 2;
    whole("cut-in-directory", Bytes(original.begin(), original.begin() + middle));
    whole("cut-in-end-record", Bytes(original.begin(), original.end() - 10));

    // Bytes overwritten in the middle of the member area, the rest intact: 2 KiB of zeros
    // halfway through, and 300 bytes of zeros in front of the content part's data.
    const auto overwrite = [&](std::string label, std::size_t at, std::size_t length) {
        Bytes hit = original;
        std::fill(hit.begin() + static_cast<long>(at),
                  hit.begin() + static_cast<long>(std::min(at + length, directory)), 0);
        const bool hitsContent = at < content.data + content.packed && at + length > content.header;
        copies.push_back({std::move(label), std::move(hit),
                          hitsContent ? ContentBefore(original, content, at) : std::string::npos});
    };
    overwrite("middle-overwritten", directory / 2, 2048);
    overwrite("before-content-overwritten", content.header > 300 ? content.header - 300 : 0, 300);
    // The styles part's local header destroyed and the directory lost: nothing but the
    // manifest tells that the part was there, and the log must say it is missing.
    const Span styles = FindMember(original, "styles.xml");
    Bytes stylesless(original.begin(), original.begin() + directory);
    std::fill(stylesless.begin() + static_cast<long>(styles.header),
              stylesless.begin() + static_cast<long>(styles.data), 0);
    copies.push_back(
        {"styles-header-destroyed", stylesless, std::string::npos, false, "styles.xml missing"});

    // Cut inside the content part's data.
    for (int percent : {50, 80, 90, 97}) {
        const std::size_t at = content.data + content.packed * percent / 100;
        copies.push_back({"content-cut-" + std::to_string(percent),
                          Bytes(original.begin(), original.begin() + static_cast<long>(at)),
                          ContentBefore(original, content, at)});
    }
    // Bit flips inside the content part's deflated data, the rest of the file intact.
    for (int percent : {75, 90}) {
        const std::size_t at = content.data + content.packed * percent / 100;
        Bytes flipped = original;
        flipped[at] ^= 0x24;
        flipped[at + 1] ^= 0x81;
        // Decoded output is trusted only up to a margin before the first sign of damage,
        // which shows late: the paragraphs that must come back end before that margin.
        copies.push_back({"content-flipped-" + std::to_string(percent), flipped,
                          ContentBefore(original, content, at > 512 ? at - 512 : 0)});
    }
    // The content part's local header destroyed, the central directory intact: the central
    // record still tells where its data lies.
    Bytes headerless = original;
    std::fill(headerless.begin() + static_cast<long>(content.header),
              headerless.begin() + static_cast<long>(content.data), 0);
    copies.push_back({"content-header-destroyed", headerless});
    // Cut inside the manifest, the last member.
    const std::size_t inManifest = manifest.data + manifest.packed / 2;
    copies.push_back({"manifest-cut",
                      Bytes(original.begin(), original.begin() + static_cast<long>(inManifest))});
    // Cuts at several points of the member area.
    for (int percent : {15, 45, 75, 95}) {
        const std::size_t at = directory * percent / 100;
        copies.push_back({"members-cut-" + std::to_string(percent),
                          Bytes(original.begin(), original.begin() + static_cast<long>(at)),
                          ContentBefore(original, content, at)});
    }
    return copies;
}

// The document with its content part stored, a fault put in it: one 0xFF byte in the text
// of an early paragraph, stepped over as the rest is sound, and the part's first '<' flipped
// to '=', a single bit that the part's CRC-32 pins down.
std::vector<Damaged> StoredContentFaults(const std::string& fixture) {
    std::vector<testsupport::Member> members;
    const auto entries =
        sampledoc::ReadEntries(platform::FromNative(ORDWYN_TEST_DATA_DIR "/" + fixture + ".odt"));
    for (const auto& e : entries.value_or(std::vector<sampledoc::Entry>{})) {
        if (!e.name.empty() && e.name.back() != '/') {
            const bool stored = e.name == "mimetype" || e.name == "content.xml";
            members.push_back(sampledoc::MakeMember(e.name, e.data, stored ? 0 : 8));
        }
    }
    const Bytes archive = testsupport::BuildArchive(members).bytes;
    const Span content = FindMember(archive, "content.xml");
    const std::string text(archive.begin() + static_cast<long>(content.data),
                           archive.begin() + static_cast<long>(content.data + content.packed));
    // A letter in the text of the second paragraph that begins with one.
    std::size_t letter = std::string::npos;
    int seen = 0;
    for (std::size_t at = text.find("<text:p", text.find("<office:text"));
         at != std::string::npos && letter == std::string::npos;
         at = text.find("<text:p", at + 1)) {
        const std::size_t open = text.find('>', at) + 1;
        if (std::isalpha(static_cast<unsigned char>(text[open])) &&
            std::isalpha(static_cast<unsigned char>(text[open + 1])) && ++seen == 2) {
            letter = open + 1;
        }
    }
    EXPECT_NE(letter, std::string::npos);
    Bytes invalid = archive;
    invalid[content.data + letter] = 0xFF;
    Bytes flipped = archive;
    flipped[content.data] ^= 0x01;  // '<' -> '='
    return {{"stored-content-invalid-byte", invalid, std::string::npos, false,
             "content.xml: 1 damaged spot repaired at ", letter},
            {"stored-content-first-lt-flipped", flipped, std::string::npos, false,
             "content.xml: 1 bit error corrected"}};
}

const char* const kFixtures[] = {"letter", "report", "pictures"};

// One run for all documents: every damaged copy repaired and converted to text.
class AcceptanceTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir;
        ASSERT_EQ(Shell("command -v soffice >/dev/null"), 0)
            << "LibreOffice (soffice) is not installed";
        ASSERT_EQ(Shell("command -v unzip >/dev/null"), 0) << "unzip is not installed";
        const std::string base = Base();
        for (const char* folder : {"/in", "/out", "/txt", "/tmp", "/home"}) {
            ASSERT_TRUE(platform::CreateFolder(platform::FromNative(base + folder)));
        }
        std::string inputs;
        for (const char* fixture : kFixtures) {
            std::vector<Damaged> copies = DamagedCopies(ReadData(std::string(fixture) + ".odt"));
            for (auto& fault : StoredContentFaults(fixture)) {
                copies.push_back(std::move(fault));
            }
            for (auto& copy : copies) {
                const std::string name = std::string(fixture) + "-" + copy.label;
                const std::string path = base + "/in/" + name + ".odt";
                ASSERT_TRUE(testsupport::WriteFileBytes(platform::FromNative(path), copy.bytes));
                inputs += " " + Quote(path);
                (*kept_)[name] = copy.contentKept;
                (*whole_)[name] = copy.whole;
                (*lossNamed_)[name] = copy.lossNamed;
                (*spoiled_)[name] = copy.spoiled;
            }
        }
        // The repair, with a temporary folder of its own.
        ASSERT_EQ(
            Shell("TMPDIR=" + Quote(base + "/tmp") + " " + Quote(ORDWYN_REPAIR_BINARY) + " -d " +
                  Quote(base + "/out") + inputs + " >" + Quote(base + "/repair.log") + " 2>&1"),
            0)
            << ReadText(base + "/repair.log");
        // LibreOffice with a private profile and home, no first-start wizard, no network
        // where the system lets a namespace of its own be made, and a time limit; the
        // documents it cannot open are simply not converted.
        const std::string offline = Shell("unshare -rn true >/dev/null 2>&1") == 0  ? "unshare -rn "
                                    : Shell("unshare -n true >/dev/null 2>&1") == 0 ? "unshare -n "
                                                                                    : "";
        Shell("cd " + Quote(base) + " && " + offline + "env HOME=" + Quote(base + "/home") +
              " TMPDIR=" + Quote(base + "/tmp") +
              " timeout 300 soffice --headless --norestore --nolockcheck" +
              " -env:UserInstallation=" + Quote("file://" + base + "/profile") +
              " --convert-to 'txt:Text (encoded):UTF8' --outdir " + Quote(base + "/txt") + " " +
              Quote(base + "/out") + "/*.odt >" + Quote(base + "/soffice.log") + " 2>&1");
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::string Base() { return platform::ToNative(root_->Path()); }

    static testsupport::TempDir* root_;
    static std::map<std::string, std::size_t>* kept_;
    static std::map<std::string, bool>* whole_;
    static std::map<std::string, std::string>* lossNamed_;
    static std::map<std::string, std::size_t>* spoiled_;
};

testsupport::TempDir* AcceptanceTest::root_ = nullptr;
std::map<std::string, std::size_t>* AcceptanceTest::kept_ = new std::map<std::string, std::size_t>;
std::map<std::string, bool>* AcceptanceTest::whole_ = new std::map<std::string, bool>;
std::map<std::string, std::string>* AcceptanceTest::lossNamed_ =
    new std::map<std::string, std::string>;
std::map<std::string, std::size_t>* AcceptanceTest::spoiled_ =
    new std::map<std::string, std::size_t>;

// The engine lines that the log gives one document, found by its "File Name : " line.
std::vector<std::string> LogOf(const std::string& log, const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("File Name : ", 0) == 0) {
            inside = line == "File Name : " + path;
        } else if (line.rfind("=====", 0) == 0 || line.rfind("Repair finished", 0) == 0) {
            inside = false;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The file members of an archive by name, read through its central directory.
std::map<std::string, Bytes> FileMembers(const std::string& path) {
    std::map<std::string, Bytes> members;
    const auto entries = sampledoc::ReadEntries(platform::FromNative(path));
    EXPECT_TRUE(entries.has_value()) << path << " is not a sound archive";
    for (const auto& e : entries.value_or(std::vector<sampledoc::Entry>{})) {
        if (!e.name.empty() && e.name.back() != '/') {
            members[e.name] = e.data;
        }
    }
    return members;
}

TEST_P(AcceptanceTest, RepairedDocumentsOpenInLibreOfficeWithEveryParagraphBeforeTheDamage) {
    const std::string fixture = GetParam();
    const std::string base = Base();
    const Bytes original = ReadData(fixture + ".odt");
    const Span contentSpan = FindMember(original, "content.xml");
    const std::string content =
        InflatePrefix(original.data() + contentSpan.data, contentSpan.packed);
    const auto ends = ParagraphEnds(content);
    const auto paragraphs = Paragraphs(fixture);
    ASSERT_FALSE(paragraphs.empty());

    const std::string log = ReadText(base + "/repair.log");
    const auto originalMembers = FileMembers(ORDWYN_TEST_DATA_DIR "/" + fixture + ".odt");
    for (const auto& [name, kept] : *kept_) {
        if (name.compare(0, fixture.size() + 1, fixture + "-") != 0) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string path = base + "/out/REC_" + name + ".odt";
        ASSERT_TRUE(platform::IsRegularFile(platform::FromNative(path)));
        const std::vector<std::string> lines = LogOf(log, base + "/in/" + name + ".odt");
        std::string losses;
        for (const std::string& line : lines) {
            if (line.rfind("Recovered with losses : ", 0) == 0) {
                losses = line;
            }
        }
        if (whole_->at(name)) {
            const std::vector<std::string> expected = {"Opening file..",
                                                       "Opening file Done..",
                                                       "Extracting file content..",
                                                       "Extracting file content Done..",
                                                       "Making new file..",
                                                       "Making new file Done..",
                                                       "Repaired file name : " + path};
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(FileMembers(path), originalMembers);
        }
        if (!lossNamed_->at(name).empty()) {
            EXPECT_NE(losses.find(lossNamed_->at(name)), std::string::npos) << losses;
        }
        EXPECT_EQ(Shell("unzip -tq " + Quote(path) + " >" + Quote(base + "/unzip.log") + " 2>&1"),
                  0)
            << ReadText(base + "/unzip.log");
        const std::string txtPath = base + "/txt/REC_" + name + ".txt";
        if (!platform::IsRegularFile(platform::FromNative(txtPath))) {
            ADD_FAILURE() << "LibreOffice did not open the repaired document\n"
                          << ReadText(base + "/soffice.log");
            continue;
        }
        const std::string text = ReadText(txtPath);
        for (const auto& paragraph : paragraphs) {
            // Where the paragraph ends in the content part; unknown counts as the very end.
            std::size_t end = content.size();
            for (const auto& candidate : ends) {
                if (candidate.text.find(paragraph) != std::string::npos) {
                    end = candidate.end;
                    break;
                }
            }
            if (kept != std::string::npos && end > kept) {
                continue;  // not wholly before the damage
            }
            // The paragraph a stepped-over fault hit: the first to end after it.
            const std::size_t spoiled = spoiled_->at(name);
            if (spoiled != std::string::npos && end > spoiled &&
                std::none_of(ends.begin(), ends.end(), [&](const ParagraphEnd& p) {
                    return p.end > spoiled && p.end < end;
                })) {
                continue;
            }
            EXPECT_NE(text.find(paragraph), std::string::npos)
                << "missing paragraph \"" << paragraph << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AcceptanceTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
