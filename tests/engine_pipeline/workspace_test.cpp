// The workspace's building blocks: the temporary folder, folder trees, output names, the
// content rewrite and the packing of the workspace folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/content_rewrite.h"
#include "engine/directory_manager.h"
#include "engine/output_name.h"
#include "engine/repair_engine.h"
#include "engine/workspace.h"
#include "platform/fault_injection.h"
#include "tests/engine_pipeline/pipeline_fixture.h"

namespace pipelinetest {
namespace {

TEST(GetTempFolderTest, SameWithOrWithoutTrailingSeparator) {
    testsupport::TempDir root;
    std::wstring plain, slashed, doubled;
    {
        ScopedTmpDir tmp(root.Path());
        plain = engine::GetTempFolder();
    }
    {
        ScopedTmpDir tmp(root.Path() + L"/");
        slashed = engine::GetTempFolder();
    }
    {
        ScopedTmpDir tmp(root.Path() + L"//");
        doubled = engine::GetTempFolder();
    }
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), L'/');
    // rfind with a start position of 0 can only match at index 0, so this checks that the
    // temporary folder begins with the root followed by one separator.
    EXPECT_EQ(plain.rfind(root.Path() + L"/", 0), 0u);
    EXPECT_EQ(slashed, plain);
    EXPECT_EQ(doubled, plain);
}

// Fixture for the folder-tree tests; root_ is a fresh temporary folder that every path in these
// tests is built under.
class DirectoryTreeTest : public ::testing::Test {
protected:
    // Writes text to a file under root_ and returns the full path. It uses EXPECT rather than
    // ASSERT because gtest's fatal assertions can only be used in functions returning void.
    std::wstring Make(const std::wstring& relative, const std::string& text = "x") {
        const std::wstring path = root_.Join(relative);
        EXPECT_TRUE(testsupport::WriteFileBytes(path, testsupport::ToBytes(text)));
        return path;
    }
    testsupport::TempDir root_;
};

// The tree holds read-only files and a read-only folder two levels down. The tree's path is passed
// with a trailing separator, and the whole tree must still be gone afterwards.
TEST_F(DirectoryTreeTest, DeletesReadOnlyFilesAndFolders) {
    const std::wstring tree = root_.Join(L"TempDirChily");
    ASSERT_TRUE(engine::CDirectoryManager::CreateDirectoryPath(tree + L"/META-INF/deep"));
    platform::SetReadOnly(Make(L"TempDirChily/content.xml"));
    platform::SetReadOnly(Make(L"TempDirChily/META-INF/deep/manifest.xml"));
    // On POSIX, entries can only be removed from a folder that is writable, so the delete succeeds
    // only if it lifts this folder's read-only mark before clearing it.
    platform::SetReadOnly(tree + L"/META-INF/deep");

    EXPECT_TRUE(engine::CDirectoryManager::DeleteDirectoryTree(tree + L"/"));
    EXPECT_FALSE(platform::Exists(tree));
}

// One link points at a read-only file outside the tree and one at a folder outside it. Deleting
// the tree must remove only the links: the targets keep their bytes, and the file keeps its
// read-only mark, so no attribute change went through the link.
TEST_F(DirectoryTreeTest, LinksAreRemovedNeverFollowed) {
    const std::wstring outsideFile = Make(L"keep.txt", "keep me");
    ASSERT_TRUE(platform::CreateFolder(root_.Join(L"keepdir")));
    const std::wstring inside = Make(L"keepdir/inner.txt", "inner");
    platform::SetReadOnly(outsideFile);
    const std::wstring tree = root_.Join(L"TempDirChily");
    ASSERT_TRUE(platform::CreateFolder(tree));
    ASSERT_EQ(symlink(platform::ToNative(outsideFile).c_str(),
                      platform::ToNative(tree + L"/file-link").c_str()),
              0);
    ASSERT_EQ(symlink(platform::ToNative(root_.Join(L"keepdir")).c_str(),
                      platform::ToNative(tree + L"/dir-link").c_str()),
              0);

    EXPECT_TRUE(engine::CDirectoryManager::DeleteDirectoryTree(tree));
    EXPECT_FALSE(platform::Exists(tree));
    EXPECT_EQ(testsupport::ReadFileBytes(outsideFile), testsupport::ToBytes("keep me"));
    EXPECT_TRUE(platform::IsReadOnly(outsideFile));  // its attributes were not touched
    EXPECT_EQ(testsupport::ReadFileBytes(inside), testsupport::ToBytes("inner"));
}

// Here the tree path itself is a link to a real folder, and a trailing separator is appended,
// which would make path resolution enter the link. Only the link may go; the return value is not
// checked, only the effect.
TEST_F(DirectoryTreeTest, LinkInPlaceOfTheFolderIsRemovedAlone) {
    ASSERT_TRUE(platform::CreateFolder(root_.Join(L"docs")));
    const std::wstring doc = Make(L"docs/letter.odt", "letter");
    const std::wstring link = root_.Join(L"TempDirChily");
    // A relative link target resolves against the folder holding the link, so this points at
    // root_/docs.
    ASSERT_EQ(symlink("docs", platform::ToNative(link).c_str()), 0);

    engine::CDirectoryManager::DeleteDirectoryTree(link + L"/");
    EXPECT_FALSE(platform::Exists(link));
    EXPECT_EQ(testsupport::ReadFileBytes(doc), testsupport::ToBytes("letter"));
}

// An empty path makes both the delete and the create report failure.
TEST_F(DirectoryTreeTest, EmptyPathIsRefused) {
    EXPECT_FALSE(engine::CDirectoryManager::DeleteDirectoryTree(L""));
    EXPECT_FALSE(engine::CDirectoryManager::CreateDirectoryPath(L""));
}

TEST_F(DirectoryTreeTest, CreatesEveryFolderOfAnAbsolutePath) {
    // A doubled separator and a trailing one in the middle and end of the path still yield every
    // folder a/b/c.
    const std::wstring path = root_.Join(L"a/b//c/");
    EXPECT_TRUE(engine::CDirectoryManager::CreateDirectoryPath(path));
    EXPECT_TRUE(platform::IsFolder(root_.Join(L"a/b/c")));
}

// The current directory is moved to root_, so a relative path that were honoured would leave
// folders there; the listing must stay empty.
TEST_F(DirectoryTreeTest, RelativePathCreatesNothingInTheCurrentDirectory) {
    testsupport::ScopedCurrentDirectory cwd(root_.Path());
    EXPECT_FALSE(engine::CDirectoryManager::CreateDirectoryPath(L"TempDirChily/Pictures"));
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListFolder(root_.Path(), entries));
    EXPECT_TRUE(entries.empty());
}

// Output names: which names are taken, the candidate, and the name to expect.
struct NameCase {
    const char* label;
    std::vector<std::wstring> taken;  // relative to the test folder
    std::wstring candidate;
    std::wstring expected;
};

// Lets gtest print a parameter by its label in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    return out << c.label;
}

class UniqueNameTest : public ::testing::TestWithParam<NameCase> {
protected:
    testsupport::TempDir root_;
};

// Out.odt is made a folder so that an .odt inside the folder part of the path is present: the
// expected names show that it is never numbered or upper-cased, and only the file name changes.
TEST_P(UniqueNameTest, NumbersOnlyTheFileName) {
    ASSERT_TRUE(platform::CreateFolder(root_.Join(L"Out.odt")));
    for (const std::wstring& name : GetParam().taken) {
        ASSERT_TRUE(testsupport::WriteFileBytes(root_.Join(name), {}));
    }
    // The cases show the rules: a free name comes back unchanged. A taken one has its ASCII
    // letters upper-cased, and the lowest free number is inserted in brackets before every .odt,
    // or else before the last extension, or at the end when there is none. For example,
    // REC_Report.odt and REC_REPORT(1).ODT taken gives REC_REPORT(2).ODT.
    EXPECT_EQ(engine::MakeUniqueOutputName(root_.Join(GetParam().candidate)),
              root_.Join(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UniqueNameTest,
    ::testing::Values(
        NameCase{"FreeKeepsCase", {}, L"Out.odt/REC_Report.odt", L"Out.odt/REC_Report.odt"},
        NameCase{"FirstNumber",
                 {L"Out.odt/REC_Report.odt"},
                 L"Out.odt/REC_Report.odt",
                 L"Out.odt/REC_REPORT(1).ODT"},
        NameCase{"NextNumber",
                 {L"Out.odt/REC_Report.odt", L"Out.odt/REC_REPORT(1).ODT"},
                 L"Out.odt/REC_Report.odt",
                 L"Out.odt/REC_REPORT(2).ODT"},
        NameCase{"EveryOdtInTheName",
                 {L"Out.odt/REC_a.odt.odt"},
                 L"Out.odt/REC_a.odt.odt",
                 L"Out.odt/REC_A(1).ODT(1).ODT"},
        NameCase{"OtherExtension",
                 {L"Out.odt/REC_notes.txt"},
                 L"Out.odt/REC_notes.txt",
                 L"Out.odt/REC_NOTES(1).TXT"},
        NameCase{"LastExtensionOnly",
                 {L"Out.odt/REC_x.tar.gz"},
                 L"Out.odt/REC_x.tar.gz",
                 L"Out.odt/REC_X.TAR(1).GZ"},
        NameCase{"NoExtension",
                 {L"Out.odt/REC_readme"},
                 L"Out.odt/REC_readme",
                 L"Out.odt/REC_README(1)"},
        NameCase{"OnlyAsciiUpperCased",
                 {L"Out.odt/REC_\u00e9t\u00e9.odt"},
                 L"Out.odt/REC_\u00e9t\u00e9.odt",
                 L"Out.odt/REC_\u00e9T\u00e9(1).ODT"}),
    [](const auto& info) { return std::string(info.param.label); });

// Sizes around the 64 KiB block of the copy: a well-formed part comes out byte for byte.
class RewriteTest : public ::testing::TestWithParam<std::size_t> {
protected:
    testsupport::TempDir root_;
};

// Builds a well-formed part of exactly GetParam() bytes: "<a>", filler letters, then "</a>". The
// loop stops once four bytes remain. For 7, "<a>" is 3 bytes, 3+4 < 7 is false, and the result is
// "<a></a>".
TEST_P(RewriteTest, CopiesEveryByteOfAWellFormedPart) {
    std::string text = "<a>";
    while (text.size() + 4 < GetParam()) {
        text += static_cast<char>('a' + text.size() % 26);
    }
    text += "</a>";
    ASSERT_EQ(text.size(), GetParam());
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    const std::wstring source = root_.Join(L"content1.xml");
    const std::wstring target = root_.Join(L"content.xml");
    ASSERT_TRUE(testsupport::WriteFileBytes(source, data));
    // The source is read-only, and the target must not carry that mark over.
    platform::SetReadOnly(source);

    engine::RewriteContentPart(source, target);
    EXPECT_EQ(testsupport::ReadFileBytes(target), data);
    EXPECT_FALSE(platform::IsReadOnly(target));
}

// Sizes at one below, exactly at and one above the 64 KiB block, and across several blocks plus a
// tail.
INSTANTIATE_TEST_SUITE_P(Sizes, RewriteTest,
                         ::testing::Values(7u, 65535u, 65536u, 65537u, 3u * 65536u + 5u));

// A part with nothing of a root element in it (empty, or garbage) gives no content part:
// an office program opens a package without one as an empty document, but refuses a broken
// one.
TEST(RewriteUnusableSourceTest, WritesNoTarget) {
    // Each case gets its own TempDir, so a target left by the empty case cannot be mistaken for
    // one from the garbage case. Streaming text names the failing case.
    for (const std::string& text : {std::string(), std::string("\x01\x02 garbage")}) {
        testsupport::TempDir root;
        ASSERT_TRUE(
            testsupport::WriteFileBytes(root.Join(L"content1.xml"), {text.begin(), text.end()}));
        engine::RewriteContentPart(root.Join(L"content1.xml"), root.Join(L"content.xml"));
        EXPECT_FALSE(platform::Exists(root.Join(L"content.xml"))) << text;
    }
}

// With no source file at all, nothing is written either.
TEST(RewriteMissingSourceTest, WritesNoTarget) {
    testsupport::TempDir root;
    engine::RewriteContentPart(root.Join(L"content1.xml"), root.Join(L"content.xml"));
    EXPECT_FALSE(platform::Exists(root.Join(L"content.xml")));
}

// root_ is declared before tmp_, so it is constructed first and its path is valid in tmp_'s
// initializer. It is also destroyed after tmp_.
class PackTest : public ::testing::Test {
protected:
    // The engine clears the workspace when it goes: only ever this test's own.
    PackTest() : tmp_(root_.Path()) {}

    // Creates the file's parent folder by cutting the path at its last '/'. For a top-level name
    // such as mimetype this is the workspace folder itself. The create result is ignored because
    // the write below is asserted.
    void Put(const std::wstring& relative, const std::string& text) {
        engine::CDirectoryManager::CreateDirectoryPath(
            (root_.Join(L"ws/") + relative).substr(0, (root_.Join(L"ws/") + relative).rfind(L'/')));
        ASSERT_TRUE(
            testsupport::WriteFileBytes(root_.Join(L"ws/" + relative), testsupport::ToBytes(text)));
    }
    // Packs ws/ into new.odt and reads the archive back. The result is empty when new.odt cannot
    // be read as an archive.
    std::optional<std::vector<sampledoc::Entry>> Pack() {
        engine::CRepairEngine engine;
        EXPECT_TRUE(engine.PackWorkspace(root_.Join(L"ws/"), root_.Join(L"new.odt")));
        return sampledoc::ReadEntries(root_.Join(L"new.odt"));
    }
    testsupport::TempDir root_;
    ScopedTmpDir tmp_;
};

TEST_F(PackTest, EntriesAreNamedBelowTheWorkspaceWithSlashes) {
    Put(L"mimetype", "application/vnd.oasis.opendocument.text");
    Put(L"content.xml", "<content/>");
    Put(L"META-INF/manifest.xml", "<manifest/>");
    Put(L"Pictures/a.png", "PNG");
    // A link is no salvaged member; what it points to stays out of the document.
    ASSERT_EQ(symlink("/etc/hostname", platform::ToNative(root_.Join(L"ws/link.xml")).c_str()), 0);

    const auto entries = Pack();
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        names.push_back(e.name);
    }
    std::vector<std::string> sorted = names;
    // Entry order in the archive is not part of the contract, so names are compared sorted.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"META-INF/manifest.xml", "Pictures/a.png",
                                                "content.xml", "mimetype"}));
    for (const auto& e : *entries) {
        if (e.name == "Pictures/a.png") {
            EXPECT_EQ(e.data, testsupport::ToBytes("PNG"));
        }
    }
}

// A file the archive cannot take (its name is longer than an archive name may be) is named
// among the losses, and every file listed after it is still packed.
TEST_F(PackTest, RefusedFileIsNamedAndTheWalkGoesOn) {
    // The name is 200 + 1 + 100 = 301 characters, with a folder part and a file part.
    const std::wstring longName = std::wstring(200, L'd') + L"/" + std::wstring(100, L'f');
    Put(L"a.xml", "<a/>");
    Put(longName, "too long a name");
    Put(L"z.xml", "<z/>");
    Put(L"Pictures/b.png", "PNG");

    engine::CRepairEngine engine;
    // The return value is not checked because a loss is expected. Only the entries written and the
    // report matter.
    engine.PackWorkspace(root_.Join(L"ws/"), root_.Join(L"new.odt"));
    const auto entries = sampledoc::ReadEntries(root_.Join(L"new.odt"));
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Pictures/b.png", "a.xml", "z.xml"}));
    // The loss is reported as one line naming the workspace-relative path followed by "missing".
    EXPECT_EQ(engine.m_report.LossesLine(), L"Recovered with losses : " + longName + L" missing");
}

// Whichever write fails, or wherever the disk fills up, the new document is either a sound
// archive whose every entry is the file it was made from, with every file left out named
// among the losses, or no document at all.
TEST_F(PackTest, FailedWritesLeaveASoundArchiveOrNone) {
    // content.xml at 40000 bytes and the picture at 20000 put most of the disk-full limits below
    // inside a file's data rather than between files.
    const std::map<std::string, std::string> files = {
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml", std::string(40000, 'c')},
        {"META-INF/manifest.xml", "<manifest/>"},
        {"Pictures/a.png", std::string(20000, 'p')}};
    for (const auto& [name, text] : files) {
        Put(platform::FromNative(name), text);
    }
    std::vector<std::function<void()>> faults;
    // 40 single failed writes plus 8 disk-full limits give 48 fault runs, each traced by its
    // index.
    for (int n = 1; n <= 40; ++n) {
        faults.push_back([n] { platform::fault::FailNthWrite(n); });
    }
    for (std::int64_t k : {0, 10, 100, 1000, 5000, 20000, 40000, 60000}) {
        faults.push_back([k] { platform::fault::DiskFullAfter(k); });
    }
    // Each run starts with no new.odt and a new engine, and ScopedFaults ends before the archive
    // is read back, so the check itself is not faulted.
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        platform::DeleteFile(root_.Join(L"new.odt"));
        engine::CRepairEngine engine;
        {
            platform::fault::ScopedFaults scoped;
            faults[i]();
            engine.PackWorkspace(root_.Join(L"ws/"), root_.Join(L"new.odt"));
        }
        // Leaving no document at all is an accepted outcome.
        if (!platform::Exists(root_.Join(L"new.odt"))) {
            continue;
        }
        const auto entries = sampledoc::ReadEntries(root_.Join(L"new.odt"));
        ASSERT_TRUE(entries.has_value()) << "a broken archive was left";
        std::set<std::string> packed;
        for (const auto& e : *entries) {
            // Every entry must be one of the source files, each file appearing once and byte for
            // byte.
            ASSERT_EQ(files.count(e.name), 1u) << e.name;
            EXPECT_EQ(e.data, testsupport::ToBytes(files.at(e.name))) << e.name;
            packed.insert(e.name);
        }
        const std::wstring losses = engine.m_report.LossesLine();
        // Any source file absent from the archive must appear by name in the losses line.
        for (const auto& [name, text] : files) {
            if (packed.count(name) == 0) {
                EXPECT_NE(losses.find(platform::FromNative(name)), std::wstring::npos)
                    << name << " left out without a word";
            }
        }
    }
}

// Folders alone produce no entries, but an archive is still written and readable.
TEST_F(PackTest, OnlyEmptyFoldersGiveAnArchiveWithoutEntries) {
    ASSERT_TRUE(engine::CDirectoryManager::CreateDirectoryPath(root_.Join(L"ws/Pictures/x")));
    const auto entries = Pack();
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
}

// A workspace folder that does not exist still gives a successful pack and a readable archive with
// no entries.
TEST_F(PackTest, MissingWorkspaceGivesAnArchiveWithoutEntries) {
    const auto entries = Pack();
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
}

}  // namespace
}  // namespace pipelinetest
