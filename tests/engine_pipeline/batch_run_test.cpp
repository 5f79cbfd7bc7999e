// The batch loop shared by both front ends, through a host that records what it is told.
#include "engine/batch_run.h"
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
    int abortAfterHeaders = -1;  // Stop confirmed while this header's document is under way
    int headers = 0;

    int RowCount() override { return static_cast<int>(rows.size()); }
    std::wstring RowPath(int row) override { return rows.at(static_cast<std::size_t>(row)); }
    std::wstring Destination() override { return destination; }
    void SetLogText(const std::wstring& text) override { log = text; }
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
};

std::wstring Header(int position, int count, const std::wstring& path) {
    return L"==================================================================\r\n"
           L"Processing File " +
           std::to_wstring(position) + L" of " + std::to_wstring(count) + L" \r\nFile Name : " +
           path + L"\r\n";
}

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
        host_.destination = dest_;
    }
    FakeHost host_;
};

TEST_F(BatchRunTest, MissingDocumentsGetTheirHeaderBlockOnly) {
    host_.rows = {In(L"gone1.odt"), In(L"gone2.odt")};
    host_.log = L"text of an earlier run\r\n";
    const engine::BatchOutcome outcome = engine::RunBatch(host_);

    EXPECT_EQ(host_.log, L"Repairing process started\r\n" + Header(1, 2, In(L"gone1.odt")) +
                             Header(2, 2, In(L"gone2.odt")));
    EXPECT_EQ(host_.events, (std::vector<std::string>{"wait", "completion text",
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
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

// Stop confirmed while a document is repaired: that document is finished and stored, no
// further document is started, and the abort message takes the completion box's place.
class BatchAbortTest : public BatchRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchAbortTest, DocumentUnderWayIsFinishedThenTheRunStops) {
    const int stopDuring = GetParam();
    host_.rows = {WriteSample(In(L"A.odt")), WriteSample(In(L"B.odt")), WriteSample(In(L"C.odt"))};
    host_.abortAfterHeaders = stopDuring;
    const engine::BatchOutcome outcome = engine::RunBatch(host_);

    std::wstring expected = L"Repairing process started\r\n";
    const wchar_t* names[] = {L"A.odt", L"B.odt", L"C.odt"};
    for (int i = 0; i < stopDuring; ++i) {
        expected += Header(i + 1, 3, In(names[i])) + Lines(StoredLog(dest_ + L"REC_" + names[i]));
    }
    EXPECT_EQ(host_.log, expected);
    EXPECT_EQ(host_.events,
              (std::vector<std::string>{"wait", "completion text", "abort message", "finished"}));
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.stored, stopDuring);
}

INSTANTIATE_TEST_SUITE_P(StopDuring, BatchAbortTest, ::testing::Values(1, 3));

TEST(FormatProcessingLineTest, KeepsTheBlankBeforeTheLineEnd) {
    EXPECT_EQ(engine::FormatProcessingLine(1, 2), L"Processing File 1 of 2 \r\n");
    EXPECT_EQ(engine::FormatProcessingLine(123456, 1234567),
              L"Processing File 123456 of 1234567 \r\n");
}

}  // namespace
}  // namespace pipelinetest
