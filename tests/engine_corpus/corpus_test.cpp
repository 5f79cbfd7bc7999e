// Real documents written by many programs come back as they were: every original of the
// shared corpus, undamaged and with its central directory cut off, is repaired by the engine
// into a document that holds every member of the original byte for byte (folder entries and
// empty parts included, nothing added), with no losses line, and that begins as an
// OpenDocument package does: its mimetype first, stored, without extra field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/repair_engine.h"
#include "engine/workspace.h"
#include "platform/platform.h"
#include "tests/engine_pipeline/pipeline_fixture.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/documents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using testsupport::Bytes;

const std::string kCorpus = ORDWYN_CORPUS_DIR;
const char kAbsent[] = "corpus_absent";

// The corpus' originals (*.odt at its top level), sorted; the documents its projects keep
// broken lie in wild/ and are not among them.
std::vector<std::string> Originals() {
    std::vector<std::string> names = testsupport::OdtFilesIn(kCorpus);
    if (names.empty()) {
        names.push_back(kAbsent);
    }
    return names;
}

std::vector<sampledoc::Entry> SortedEntries(const std::wstring& path) {
    auto entries = sampledoc::ReadEntries(path);
    EXPECT_TRUE(entries.has_value()) << platform::ToNative(path) << " is not a sound archive";
    std::vector<sampledoc::Entry> sorted = entries.value_or(std::vector<sampledoc::Entry>{});
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return sorted;
}

class CorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, ComesBackAsItWas) {
    if (GetParam() == kAbsent) {
        GTEST_SKIP() << "the shared corpus is not beside the checkout (" << kCorpus << ")";
    }
    const std::wstring original = platform::FromNative(kCorpus + "/" + GetParam());
    const auto bytes = testsupport::ReadFileBytes(original);
    ASSERT_TRUE(bytes.has_value());
    const std::vector<sampledoc::Entry> members = SortedEntries(original);
    ASSERT_FALSE(members.empty());
    const bool hasMimetype = std::any_of(members.begin(), members.end(),
                                         [](const auto& e) { return e.name == "mimetype"; });

    // Where the original's central directory begins, from its end record.
    const std::size_t end = bytes->size() - testsupport::endrec::kFixedSize;
    ASSERT_EQ(testsupport::Get32(*bytes, end), testsupport::kEndRecordSig);
    const std::size_t directory =
        testsupport::Get32(*bytes, end + testsupport::endrec::kCentralOffset);
    const std::vector<std::pair<std::string, Bytes>> copies = {
        {"undamaged", *bytes},
        {"directory-lost", Bytes(bytes->begin(), bytes->begin() + static_cast<long>(directory))}};

    for (const auto& [label, copy] : copies) {
        SCOPED_TRACE(label);
        testsupport::TempDir root;
        pipelinetest::ScopedTmpDir tmp(root.Path());
        const std::wstring source = root.Join(L"in.odt");
        ASSERT_TRUE(testsupport::WriteFileBytes(source, copy));
        ASSERT_TRUE(platform::CreateFolder(root.Join(L"out")));
        pipelinetest::CollectLog log;
        {
            engine::CRepairEngine engine;
            ASSERT_TRUE(engine.RepairDocument(source, root.Join(L"out/"), log));
        }
        const std::wstring output = root.Join(L"out/REC_in.odt");
        EXPECT_EQ(log.lines, pipelinetest::StoredLog(output));
        EXPECT_EQ(SortedEntries(output), members);

        const auto repaired = testsupport::ReadFileBytes(output);
        ASSERT_TRUE(repaired.has_value());
        if (hasMimetype) {
            ASSERT_GT(repaired->size(), 38u);
            const Bytes& r = *repaired;
            EXPECT_EQ(std::string(r.begin() + 30, r.begin() + 38), "mimetype") << "first member";
            EXPECT_EQ(testsupport::Get16(r, testsupport::local::kMethod), 0) << "stored";
            EXPECT_EQ(testsupport::Get16(r, testsupport::local::kExtraLength), 0) << "extra";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Originals, CorpusTest, ::testing::ValuesIn(Originals()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
