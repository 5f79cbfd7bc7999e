// Acceptance with a real office program: damaged copies of documents written by LibreOffice
// are repaired with the built ordwyn-repair, each repaired document must pass `unzip -t`, `file`
// must take it for an OpenDocument text, and LibreOffice must open it and find the text of every
// paragraph that lay wholly before the damage.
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
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/recovered_text.h"
#include "platform/platform.h"
#include "tests/acceptance/damaged_copies.h"
#include "tests/acceptance/office_programs.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using acceptance::ContentBefore;
using acceptance::Damaged;
using acceptance::DamagedCopies;
using acceptance::FindMember;
using acceptance::InflatePrefix;
using acceptance::Quote;
using acceptance::ReadText;
using acceptance::Shell;
using acceptance::Span;
using acceptance::StoredContentFaults;
using testsupport::Bytes;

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

const char* const kFixtures[] = {"letter", "report", "pictures"};

// One run for all documents: every damaged copy repaired and converted to text.
class AcceptanceTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir;
        ASSERT_EQ(Shell("command -v soffice >/dev/null"), 0)
            << "LibreOffice (soffice) is not installed";
        ASSERT_EQ(Shell("command -v unzip >/dev/null"), 0) << "unzip is not installed";
        ASSERT_EQ(Shell("command -v file >/dev/null"), 0) << "file is not installed";
        const std::string base = Base();
        for (const char* folder : {"/in", "/out", "/txt", "/tmp", "/home"}) {
            ASSERT_TRUE(platform::CreateFolder(platform::FromNative(base + folder)));
        }
        std::string inputs;
        for (const char* fixture : kFixtures) {
            std::vector<Damaged> copies = DamagedCopies(ReadData(std::string(fixture) + ".odt"));
            for (auto& fault : StoredContentFaults(platform::FromNative(
                     ORDWYN_TEST_DATA_DIR "/" + std::string(fixture) + ".odt"))) {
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
        acceptance::ConvertWithLibreOffice(base, "txt:Text (encoded):UTF8", base + "/txt",
                                           Quote(base + "/out") + "/*.odt", base + "/soffice.log");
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
        // The package tells its type by its first bytes, as desktops and `file` read it.
        EXPECT_EQ(acceptance::FileType(path, base + "/file.log"), "OpenDocument Text");
        const std::string txtPath = base + "/txt/REC_" + name + ".txt";
        if (!platform::IsRegularFile(platform::FromNative(txtPath))) {
            ADD_FAILURE() << "LibreOffice did not open the repaired document\n"
                          << ReadText(base + "/soffice.log");
            continue;
        }
        const std::string text = ReadText(txtPath);
        // Where the log says text after the damage was recovered, it is there, behind the
        // mark of the text lost, and every line LibreOffice finds is the document's own: a
        // paragraph of the original, its unknown characters shown as U+FFFD, or the mark.
        const std::string mark = engine::kLostTextParagraph;
        const bool recovered = losses.find("text after the damage recovered") != std::string::npos;
        std::istringstream lineStream(recovered ? text : std::string());
        for (std::string line; std::getline(lineStream, line);) {
            if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
                line.erase(0, 3);  // the byte order mark the export begins with
            }
            if (line.empty() || line == mark) {
                continue;
            }
            const bool own = std::any_of(paragraphs.begin(), paragraphs.end(), [&](const auto& p) {
                std::size_t at = 0;
                for (std::size_t from = 0; from <= line.size();) {
                    const std::size_t cut = std::min(line.find("\xEF\xBF\xBD", from), line.size());
                    const std::string piece = line.substr(from, cut - from);
                    if (!piece.empty() && (at = p.find(piece, at)) == std::string::npos) {
                        return false;
                    }
                    at += piece.size();
                    from = cut + 3;
                }
                return true;
            });
            EXPECT_TRUE(own) << "a line the document does not hold: \"" << line << "\"";
        }
        if (recovered) {
            const std::size_t marked = text.find(mark);
            ASSERT_NE(marked, std::string::npos) << losses;
            EXPECT_NE(text.find_first_not_of("\r\n", marked + mark.size()), std::string::npos)
                << losses;
        }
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
