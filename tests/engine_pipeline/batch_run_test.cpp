// The batch loop shared by both front ends, through a host that records what it is told.
#include <map>

#include "engine/batch_run.h"
#include "platform/fault_injection.h"
#include "tests/engine_pipeline/pipeline_fixture.h"

namespace pipelinetest {
namespace {

class FakeHost : public engine::IBatchHost {
public:
    std::vector<std::wstring> rows;
    std::wstring destination;
    std::wstring log;
    std::vector<std::string> events;
    bool abort = false;
    // Holds -1 by default, which never matches because headers is 1 or more once counted. With a
    // value n, the abort flag goes up during the nth AppendLogText call; the tests count each such
    // call as one document's header block, so the stop lands while that document is under way.
    int abortAfterHeaders = -1;  // Stop confirmed while this header's document is under way
    int headers = 0;

    int RowCount() override { return static_cast<int>(rows.size()); }
    std::wstring RowPath(int row) override { return rows.at(static_cast<std::size_t>(row)); }
    std::wstring Destination() override { return destination; }
    void SetLogText(const std::wstring& text) override { log = text; }
    // Header blocks arrive through this call and log lines through AppendLine, so counting calls
    // here counts documents started. Raising abort inside the call lets the run see the stop only
    // after the document has begun.
    void AppendLogText(const std::wstring& text) override {
        log += text;
        if (++headers == abortAfterHeaders) {
            abort = true;
        }
    }
    void AppendLine(const std::wstring& line) override { log += line + L"\r\n"; }
    void ShowWaitText() override { events.push_back("wait"); }
    void ShowCompletionText() override { events.push_back("completion text"); }
    void ResetAbort() override { abort = false; }
    bool AbortRequested() override { return abort; }
    void ShowAbortMessage() override { events.push_back("abort message"); }
    void ShowCompletionMessage(const std::wstring& path) override {
        events.push_back("completion box " + platform::ToNative(path));
    }
    void ShowFinishedPage() override { events.push_back("finished"); }
    // Keeps each per-document outcome in the order told, so tests can line done[i] up with rows[i]
    // and with outcome.documents[i].
    void DocumentDone(const engine::DocumentOutcome& document) override {
        done.push_back(document);
    }
    void RunEnded(const engine::BatchOutcome& outcome) override {
        events.push_back("run ended");
        ended = outcome;
    }

    // Every progress report is kept unfiltered, so the progress test can check stage order,
    // monotonic done counts and the first and last values of each stage.
    void OnRepairProgress(engine::RepairStage stage, std::int64_t done,
                          std::int64_t total) override {
        progress.push_back({stage, done, total});
    }

    std::vector<engine::DocumentOutcome> done;
    engine::BatchOutcome ended;
    struct Progress {
        engine::RepairStage stage;
        std::int64_t done;
        std::int64_t total;
    };
    std::vector<Progress> progress;
};

// Builds the header block expected for one document. Header(1, 2, p) gives the separator line,
// then "Processing File 1 of 2 " with its trailing blank, then "File Name : " followed by p, each
// ended by CR LF.
std::wstring Header(int position, int count, const std::wstring& path) {
    return L"==================================================================\r\n"
           L"Processing File " +
           std::to_wstring(position) + L" of " + std::to_wstring(count) + L" \r\nFile Name : " +
           path + L"\r\n";
}

// Ends every line with CR LF, the last one too, matching what AppendLine adds; an empty list gives
// an empty text.
std::wstring Lines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const auto& line : lines) {
        text += line + L"\r\n";
    }
    return text;
}

class BatchRunTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // Every test starts with the destination set to the fixture's output folder, so the
        // completion box and stored paths name dest_.
        host_.destination = dest_;
    }
    FakeHost host_;
};

TEST_F(BatchRunTest, MissingDocumentsGetTheirHeaderBlockOnly) {
    host_.rows = {In(L"gone1.odt"), In(L"gone2.odt")};
    host_.log = L"text of an earlier run\r\n";
    const engine::BatchOutcome outcome = engine::RunBatch(host_);

    // The earlier run's text is gone from the expected log, so the run must replace the log before
    // appending rather than add to it. A missing document adds its header and nothing more.
    EXPECT_EQ(host_.log, L"Repairing process started\r\n" + Header(1, 2, In(L"gone1.odt")) +
                             Header(2, 2, In(L"gone2.odt")));
    // The order is part of the check: the run-ended call comes before the completion text, then
    // the box naming the destination, then the finished page.
    EXPECT_EQ(host_.events, (std::vector<std::string>{"wait", "run ended", "completion text",
                                                      "completion box " + platform::ToNative(dest_),
                                                      "finished"}));
    EXPECT_EQ(outcome.listed, 2);
    EXPECT_EQ(outcome.stored, 0);
    EXPECT_FALSE(outcome.aborted);
}

TEST_F(BatchRunTest, ExistingDocumentIsRepairedBetweenHeaders) {
    const std::wstring a = WriteSample(In(L"A.odt"));
    host_.rows = {a, In(L"gone.odt")};
    const engine::BatchOutcome outcome = engine::RunBatch(host_);

    EXPECT_EQ(host_.log, L"Repairing process started\r\n" + Header(1, 2, a) +
                             Lines(StoredLog(dest_ + L"REC_A.odt")) +
                             Header(2, 2, In(L"gone.odt")));
    EXPECT_EQ(outcome.stored, 1);
    // Checks that repairing a document leaves nothing behind in the workspace.
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

// Stop confirmed while a document is repaired: that document is finished and stored, no
// further document is started, and the abort message takes the completion box's place.
class BatchAbortTest : public BatchRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchAbortTest, DocumentUnderWayIsFinishedThenTheRunStops) {
    // With 1 the stop comes during the first of three documents; with 3 it comes during the last,
    // so all three are stored and the run still counts as aborted.
    const int stopDuring = GetParam();
    host_.rows = {WriteSample(In(L"A.odt")), WriteSample(In(L"B.odt")), WriteSample(In(L"C.odt"))};
    host_.abortAfterHeaders = stopDuring;
    const engine::BatchOutcome outcome = engine::RunBatch(host_);

    std::wstring expected = L"Repairing process started\r\n";
    const wchar_t* names[] = {L"A.odt", L"B.odt", L"C.odt"};
    // Only the documents started before the stop have their header and stored log lines in the
    // expected text; nothing of the later ones may appear.
    for (int i = 0; i < stopDuring; ++i) {
        expected += Header(i + 1, 3, In(names[i])) + Lines(StoredLog(dest_ + L"REC_" + names[i]));
    }
    EXPECT_EQ(host_.log, expected);
    EXPECT_EQ(host_.events, (std::vector<std::string>{"wait", "run ended", "completion text",
                                                      "abort message", "finished"}));
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.stored, stopDuring);
    // The documents a stop left out are told as such, after those the run took on.
    ASSERT_EQ(outcome.documents.size(), 3u);
    // The host hears only of documents the run took on, while the outcome lists all three rows.
    EXPECT_EQ(host_.done.size(), static_cast<std::size_t>(stopDuring));
    for (int i = 0; i < 3; ++i) {
        const engine::RepairResult& result = outcome.documents[static_cast<std::size_t>(i)].result;
        EXPECT_EQ(result.stored, i < stopDuring);
        EXPECT_EQ(result.reason, i < stopDuring ? engine::NotStoredReason::None
                                                : engine::NotStoredReason::Stopped);
    }
    EXPECT_EQ(
        engine::FormatSummaryLine(outcome, L"/out/"),
        L"Repair stopped: " + std::to_wstring(stopDuring) + L" of 3 documents stored in /out/");
}

// The values 1 and 3 test a stop at both ends of the three-document list.
INSTANTIATE_TEST_SUITE_P(StopDuring, BatchAbortTest, ::testing::Values(1, 3));

// What became of each document, as the front end is told it after the document and in the
// run's outcome: stored whole, stored with its losses line, or not stored and why.
TEST_F(BatchRunTest, EachDocumentIsToldWhatBecameOfIt) {
    const std::vector<std::uint8_t> sample = sampledoc::Bytes();
    const std::wstring whole = WriteSample(In(L"Whole.odt"));
    // Cut in the middle of its pictures: stored, with a losses line.
    const std::wstring cut = In(L"Cut.odt");
    // Three quarters of the sample's bytes are kept, which cuts into its picture data.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        cut, std::vector<std::uint8_t>(sample.begin(), sample.begin() + sample.size() * 3 / 4)));
    const std::wstring junk = In(L"Junk.odt");
    // Five thousand bytes of 'x' hold no archive data, so nothing is found, yet the expected table
    // still gives this document a losses line.
    ASSERT_TRUE(testsupport::WriteFileBytes(junk, std::vector<std::uint8_t>(5000, 'x')));
    // Another program holds this one.
    const std::wstring busy = WriteSample(In(L"Busy.odt"));
    // The exclusive handle stays open until the test ends, so the run cannot open this file.
    const platform::File holder = platform::File::OpenExclusive(busy);
    ASSERT_TRUE(holder.IsOpen());
    host_.rows = {whole, cut, In(L"gone.odt"), junk, busy};

    const engine::BatchOutcome outcome = engine::RunBatch(host_);

    struct Expected {
        bool stored;
        bool losses;
        engine::NotStoredReason reason;
    };
    using R = engine::NotStoredReason;
    // Entries follow host_.rows in order: whole, cut, missing, junk, busy.
    const Expected expected[] = {{true, false, R::None},
                                 {true, true, R::None},
                                 {false, false, R::FileMissing},
                                 {false, true, R::NothingFound},
                                 {false, false, R::CouldNotOpen}};
    ASSERT_EQ(outcome.documents.size(), std::size(expected));
    ASSERT_EQ(host_.done.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(platform::ToNative(host_.rows[i]));
        const engine::DocumentOutcome& told = host_.done[i];
        EXPECT_EQ(told.position, static_cast<int>(i + 1));
        EXPECT_EQ(told.path, host_.rows[i]);
        EXPECT_EQ(told.result.stored, expected[i].stored);
        EXPECT_EQ(told.result.reason, expected[i].reason);
        EXPECT_EQ(!told.result.lossesLine.empty(), expected[i].losses);
        EXPECT_EQ(outcome.documents[i].result.lossesLine, told.result.lossesLine);
        // The losses line the front end is told is the one the log got.
        if (expected[i].losses) {
            // rfind with start 0 finds a match only at position 0, so this checks that the line
            // begins with the prefix.
            EXPECT_EQ(told.result.lossesLine.rfind(L"Recovered with losses : ", 0), 0u);
            EXPECT_NE(host_.log.find(told.result.lossesLine + L"\r\n"), std::wstring::npos);
        }
        // Stripping the input folder's prefix leaves the bare file name. For example,
        // In(L"Cut.odt") cut by In(L"").size() leaves "Cut.odt", giving dest_ + "REC_Cut.odt";
        // documents that are not stored must report an empty path.
        EXPECT_EQ(told.result.storedPath,
                  expected[i].stored ? dest_ + L"REC_" + host_.rows[i].substr(In(L"").size())
                                     : std::wstring());
    }
    EXPECT_EQ(outcome.rows, 5);
    EXPECT_EQ(outcome.stored, 2);
    // Of the two stored documents only the cut one has losses; the junk document's losses line
    // does not count here because it was not stored.
    EXPECT_EQ(outcome.storedWithLosses, 1);
    EXPECT_FALSE(outcome.AllStoredWhole());
    EXPECT_EQ(host_.ended.stored, 2);
    EXPECT_EQ(host_.ended.documents.size(), 5u);
    EXPECT_EQ(engine::FormatSummaryLine(outcome, dest_),
              L"Repair finished: 2 of 5 documents stored in " + dest_);
}

// The machine's refusals: a rebuilt document that cannot be made, a copy that cannot be
// written to the destination.
TEST_F(BatchRunTest, DocumentsNotMadeOrNotSavedAreToldSo) {
    const std::wstring a = WriteSample(In(L"A.odt"));
    host_.rows = {a};
    {
        // The injected fault lasts only to the closing brace, so the second run below does not see
        // it.
        platform::fault::ScopedFaults faults;
        // Creating the rebuilt archive in the temp folder fails, which must be reported as
        // CouldNotRebuild rather than as a save failure.
        platform::fault::FailCreateUnder(temp_ + engine::kRebuiltArchiveName);
        EXPECT_EQ(engine::RunBatch(host_).documents.at(0).result.reason,
                  engine::NotStoredReason::CouldNotRebuild);
    }
    // A destination folder that does not exist makes the final copy fail, giving CouldNotSave.
    host_.destination = root_.Join(L"No such folder") + L"/";
    const engine::BatchOutcome outcome = engine::RunBatch(host_);
    EXPECT_EQ(outcome.documents.at(0).result.reason, engine::NotStoredReason::CouldNotSave);
    EXPECT_EQ(outcome.stored, 0);
}

// The front end hears each stage of a document go from nothing to its whole, in order, and
// the log is the same as without it.
TEST_F(BatchRunTest, ProgressGoesThroughEachStageInOrder) {
    const std::wstring a = WriteSample(In(L"A.odt"));
    host_.rows = {a};
    engine::RunBatch(host_);

    using S = engine::RepairStage;
    // Runs of reports with the same stage are collapsed to one entry. Comparing the result with
    // exactly three stages shows that each stage appears in one unbroken stretch, in that order.
    std::vector<S> stages;
    for (const auto& p : host_.progress) {
        if (stages.empty() || stages.back() != p.stage) {
            stages.push_back(p.stage);
        }
    }
    ASSERT_EQ(stages, (std::vector<S>{S::Scanning, S::Extracting, S::Packing}));
    // operator[] starts each stage at 0, so the first report of a stage must have done of 0 or
    // more.
    std::map<S, std::int64_t> last;
    for (const auto& p : host_.progress) {
        EXPECT_LE(p.done, p.total);
        EXPECT_GE(p.done, last[p.stage]);  // never backwards
        last[p.stage] = p.done;
    }
    // Gathers the (done, total) pairs of one stage in the order reported.
    const auto ends = [this](S stage) {
        std::vector<std::pair<std::int64_t, std::int64_t>> seen;
        for (const auto& p : host_.progress) {
            if (p.stage == stage) {
                seen.emplace_back(p.done, p.total);
            }
        }
        return seen;
    };
    const auto scanning = ends(S::Scanning);
    EXPECT_EQ(scanning.front().first, 0);
    // Scanning starts at 0 and ends at the sample document's full byte count.
    EXPECT_EQ(scanning.back().first, static_cast<std::int64_t>(sampledoc::Bytes().size()));
    const auto extracting = ends(S::Extracting);
    EXPECT_EQ(extracting.back(), std::make_pair(std::int64_t{5}, std::int64_t{5}));  // members
    // Five members ending at 5 of 5, with at least six reports, leave room for a report before the
    // first member is extracted.
    EXPECT_GE(extracting.size(), 6u);
    const auto packing = ends(S::Packing);
    EXPECT_EQ(packing.front().first, 0);
    EXPECT_GT(packing.back().second, 3000);  // the picture alone is 3000 bytes
    EXPECT_EQ(packing.back().first, packing.back().second);
    EXPECT_EQ(host_.log, L"Repairing process started\r\n" + Header(1, 1, a) +
                             Lines(StoredLog(dest_ + L"REC_A.odt")));
}

// With one document the noun stays singular, and one stored out of one with no losses counts as
// all stored whole.
TEST(BatchSummaryTest, OneDocumentIsNotCountedInThePlural) {
    engine::BatchOutcome outcome;
    // The chained assignment sets listed, rows and stored to 1.
    outcome.listed = outcome.rows = outcome.stored = 1;
    EXPECT_EQ(engine::FormatSummaryLine(outcome, L"/out/"),
              L"Repair finished: 1 of 1 document stored in /out/");
    EXPECT_TRUE(outcome.AllStoredWhole());
}

TEST(NotStoredTextTest, EveryReasonHasItsText) {
    using R = engine::NotStoredReason;
    EXPECT_TRUE(engine::NotStoredText(R::None).empty());
    std::vector<std::wstring> texts;
    for (R reason : {R::FileMissing, R::CouldNotOpen, R::NothingFound, R::CouldNotRebuild,
                     R::CouldNotSave, R::Stopped}) {
        texts.push_back(engine::NotStoredText(reason));
        EXPECT_FALSE(texts.back().empty());
    }
    // Once sorted, unique returns end() only when no two texts are equal, so each reason must have
    // a text of its own.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
}

TEST(FormatProcessingLineTest, KeepsTheBlankBeforeTheLineEnd) {
    EXPECT_EQ(engine::FormatProcessingLine(1, 2), L"Processing File 1 of 2 \r\n");
    // Large counts appear as plain digits with no grouping, and the blank before CR LF stays.
    EXPECT_EQ(engine::FormatProcessingLine(123456, 1234567),
              L"Processing File 123456 of 1234567 \r\n");
}

}  // namespace
}  // namespace pipelinetest
