// Faults injected through the platform layer's seam while a batch of two documents (a
// real document and a small one built in code) is repaired: a write that fails, a disk
// that fills up, a read that fails, reads that come back short, a file or folder that
// cannot be created. Whatever fails, the run goes on to its end, the workspace is cleared,
// the documents are untouched (the fixture's checks), and nothing half-written is
// presented as repaired: a stored document is sound and every member it holds is the
// member the run without faults stored, unless the log's losses line names it.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/document_budget.h"
#include "platform/fault_injection.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/robustness/expected_log.h"
#include "tests/robustness/robustness_fixture.h"

namespace robustness {
namespace {

namespace fault = platform::fault;

struct FaultCase {
    std::string label;
    // Arms the fault before the run; given the temporary folder and the destination (both
    // ending in '/').
    std::function<void(const std::string& temp, const std::string& dest)> arm;
    // Arms the fault as each document starts, given the folder of the engine that repairs
    // it (ending in '/') and the destination; empty for none.
    std::function<void(const std::string& workFolder, const std::string& dest)> armPerDocument;
    // The fault must not change the result at all.
    bool sameResult = false;
    // The engine sees the failure itself (a write or a creation it asked for), so it can
    // tell the user what it cost.
    bool engineSeesIt = false;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.label;
}

using Entries = std::vector<sampledoc::Entry>;

// One document's part of the log: its engine lines.
std::vector<std::vector<std::string>> EngineBlocks(const std::string& log) {
    std::vector<std::vector<std::string>> blocks;
    std::string::size_type pos = 0;
    while (pos < log.size()) {
        const std::string::size_type end = log.find('\n', pos);
        const std::string line = log.substr(pos, end - pos);
        pos = end == std::string::npos ? log.size() : end + 1;
        if (line == kRule) {
            blocks.emplace_back();
        } else if (!blocks.empty() && line.rfind("Processing File ", 0) != 0 &&
                   line.rfind("File Name : ", 0) != 0) {
            blocks.back().push_back(line);
        }
    }
    return blocks;
}

const std::string kStoredPrefix = "Repaired file name : ";
const std::string kLossesPrefix = "Recovered with losses : ";
const std::string kNotWritten = " could not be written: ";

bool IsMachineLine(const std::string& line) {
    return line.find(kNotWritten) != std::string::npos ||
           line.rfind("The repair could not be finished: ", 0) == 0;
}

// The engine lines of one document take one of the shapes the pipeline can write.
::testing::AssertionResult WellFormed(const std::vector<std::string>& lines) {
    if (lines == kOpenFails ||
        (lines.size() == 1 && lines[0].rfind("Preparing temporary folder Fail.. : ", 0) == 0)) {
        return ::testing::AssertionSuccess();
    }
    const std::vector<std::string> made = Made({});
    if (lines.size() < made.size() || !std::equal(made.begin(), made.end(), lines.begin())) {
        return ::testing::AssertionFailure() << "the steps are not all there";
    }
    std::size_t i = made.size();
    if (i < lines.size() && lines[i].rfind(kLossesPrefix, 0) == 0) {
        ++i;
    }
    while (i < lines.size() && IsMachineLine(lines[i])) {
        ++i;
    }
    if (i < lines.size() &&
        (lines[i].rfind(kStoredPrefix, 0) == 0 || lines[i] == "Saving repaired file Fail..")) {
        ++i;
    }
    if (i != lines.size()) {
        return ::testing::AssertionFailure() << "unexpected line: " << lines[i];
    }
    return ::testing::AssertionSuccess();
}

std::string LossesOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.rfind(kLossesPrefix, 0) == 0) {
            return line;
        }
    }
    return "";
}

// What the machine cost, as the log tells it.
std::string MachineLinesOf(const std::vector<std::string>& lines) {
    std::string told;
    for (const std::string& line : lines) {
        if (IsMachineLine(line)) {
            told += line + "\n";
        }
    }
    return told;
}

std::string StoredPathOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.rfind(kStoredPrefix, 0) == 0) {
            return line.substr(kStoredPrefix.size());
        }
    }
    return "";
}

struct StoredCopy {
    std::string path;
    std::optional<Entries> entries;  // nullopt when not a sound archive
    std::string losses;              // the document's losses line, if any
    std::string machine;             // the lines of what the machine cost, if any
    Entries baseline;                // what the run without faults stored
};

struct Result {
    Outcome outcome;
    std::vector<std::vector<std::string>> blocks;  // each document's engine lines
    std::vector<StoredCopy> copies;
    std::map<std::string, Entries> baseline;
    std::string baselineLog;  // with the destination of the faulty run
};

class FaultRun : public RobustnessTest {
protected:
    void SetUp() override {
        RobustnessTest::SetUp();
        const auto real = testsupport::ReadFileBytes(W(ORDWYN_TEST_DATA "/report.odt"));
        ASSERT_TRUE(real.has_value());
        ASSERT_TRUE(testsupport::WriteFileBytes(W(In("report.odt")), *real));
        ASSERT_TRUE(testsupport::WriteFileBytes(W(In("A.odt")), sampledoc::Bytes()));
        files_ = {In("report.odt"), In("A.odt")};
        ASSERT_TRUE(platform::CreateFolder(root_.Join(L"Base")));
    }

    // The run without faults into Base/, then the run with the fault into Out/.
    Result Run(const FaultCase& c) {
        Result r;
        const std::string base = Root() + "/Base/";
        const Outcome clean = RunEngine(files_, base);
        EXPECT_EQ(clean.stored, 2) << clean.log;
        for (const char* name : {"REC_report.odt", "REC_A.odt"}) {
            const auto entries = sampledoc::ReadEntries(W(base + name));
            EXPECT_TRUE(entries.has_value()) << name;
            r.baseline[name] = entries.value_or(Entries{});
        }
        r.baselineLog = clean.log;
        for (std::string::size_type at; (at = r.baselineLog.find(base)) != std::string::npos;) {
            r.baselineLog.replace(at, base.size(), Out());
        }

        const std::string dest = Out();
        // A document's engine makes its folder before its first line.
        auto perDocument = [&](const std::wstring& log) {
            if (!c.armPerDocument || log.size() < 16 ||
                log.compare(log.size() - 16, 16, L"Opening file..\r\n") != 0) {
                return;
            }
            for (const auto& [relative, stamp] : TakeSnapshot(Workspace())) {
                if (relative.rfind("run-", 0) == 0 && relative.find('/') == std::string::npos) {
                    c.armPerDocument(Workspace() + relative + "/", dest);
                }
            }
        };
        r.outcome = RunEngine(files_, dest, perDocument, false, [&] {
            if (c.arm) {
                c.arm(Workspace(), dest);
            }
        });
        r.blocks = EngineBlocks(r.outcome.log);
        for (const auto& lines : r.blocks) {
            const std::string path = StoredPathOf(lines);
            if (path.empty()) {
                continue;
            }
            StoredCopy copy;
            copy.path = path;
            copy.entries = sampledoc::ReadEntries(W(path));
            copy.losses = LossesOf(lines);
            copy.machine = MachineLinesOf(lines);
            const std::string name = path.substr(path.rfind('/') + 1);
            if (r.baseline.count(name) != 0) {
                copy.baseline = r.baseline.at(name);
            }
            r.copies.push_back(std::move(copy));
        }
        return r;
    }

    std::vector<std::string> files_;
};

// The parts of a document that the program writes anew when the package needs it.
bool WrittenAnew(const std::string& name) {
    return name == "META-INF/manifest.xml";
}

class FaultTest : public FaultRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RunGoesOnAndNothingHalfWrittenIsPresented) {
    const Result r = Run(GetParam());
    ASSERT_EQ(r.blocks.size(), 2u) << "the run did not reach its end";
    int stored = 0;
    for (const StoredCopy& copy : r.copies) {
        ++stored;
        ASSERT_TRUE(copy.entries.has_value()) << copy.path << " is not a sound archive";
        for (const sampledoc::Entry& e : *copy.entries) {
            const Entries& base = copy.baseline;
            const auto same = std::find_if(base.begin(), base.end(),
                                           [&](const auto& b) { return b.name == e.name; });
            if (copy.losses.find(e.name) != std::string::npos ||
                copy.machine.find(e.name) != std::string::npos || WrittenAnew(e.name)) {
                continue;
            }
            EXPECT_TRUE(same != base.end() && *same == e)
                << e.name << " in " << copy.path << " differs from the run without faults";
        }
    }
    for (const auto& lines : r.blocks) {
        EXPECT_TRUE(WellFormed(lines));
    }
    EXPECT_EQ(r.outcome.stored, stored);
    if (GetParam().sameResult) {
        EXPECT_EQ(r.outcome.log, r.baselineLog);
        for (const auto& [name, entries] : r.baseline) {
            EXPECT_EQ(sampledoc::ReadEntries(W(Out() + name)), entries) << name;
        }
    }
}

// A member that the engine failed to write is a loss the user must hear of, as what it is: the
// stored copy must not pass for whole, so every member of the run without faults is either
// in the stored copy or named in a line of what the machine cost; the machine's failure is
// never told as a part the document lacks.
TEST_P(FaultTest, MemberLostToAFailedWriteIsNamedInTheLog) {
    if (!GetParam().engineSeesIt) {
        GTEST_SKIP() << "the engine cannot tell this fault from a document without members";
    }
    const Result r = Run(GetParam());
    for (const StoredCopy& copy : r.copies) {
        if (!copy.entries) {
            continue;
        }
        for (const sampledoc::Entry& b : copy.baseline) {
            const bool kept = std::any_of(copy.entries->begin(), copy.entries->end(),
                                          [&](const auto& e) { return e.name == b.name; });
            EXPECT_TRUE(kept || copy.machine.find(b.name) != std::string::npos)
                << b.name << " is missing from " << copy.path << " and the log does not say so";
        }
        EXPECT_EQ(copy.losses.find("missing"), std::string::npos) << copy.losses;
        EXPECT_EQ(copy.losses.find("no part of the document"), std::string::npos) << copy.losses;
    }
    for (const auto& lines : r.blocks) {
        EXPECT_EQ(LossesOf(lines).find("no part of the document"), std::string::npos)
            << LossesOf(lines);
        EXPECT_EQ(LossesOf(lines).find("missing"), std::string::npos) << LossesOf(lines);
    }
}

std::vector<FaultCase> Cases() {
    std::vector<FaultCase> cases;
    for (int n : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144}) {
        cases.push_back({"WriteFails" + std::to_string(n),
                         [n](const std::string&, const std::string&) { fault::FailNthWrite(n); },
                         {},
                         false,
                         true});
    }
    for (std::int64_t k : {0, 1, 500, 5000, 20000, 50000, 100000}) {
        cases.push_back({"DiskFullAfter" + std::to_string(k),
                         [k](const std::string&, const std::string&) { fault::DiskFullAfter(k); },
                         {},
                         false,
                         true});
    }
    for (const auto& [label, why] : std::vector<std::pair<std::string, platform::MachineFault>>{
             {"QuotaUsedUpAfter", platform::MachineFault::QuotaExceeded},
             {"FileSizeLimitAfter", platform::MachineFault::FileTooLarge}}) {
        cases.push_back({label + "20000",
                         [why = why](const std::string&, const std::string&) {
                             fault::DiskFullAfter(20000, why);
                         },
                         {},
                         false,
                         true});
    }
    for (int n : {1, 2, 3, 5, 8, 13, 21, 34, 55}) {
        cases.push_back({"ReadFails" + std::to_string(n),
                         [n](const std::string&, const std::string&) { fault::FailNthRead(n); },
                         {}});
    }
    for (std::size_t m : {1, 7, 4096}) {
        cases.push_back({"ShortReadsOf" + std::to_string(m),
                         [m](const std::string&, const std::string&) { fault::ShortReads(m); },
                         {},
                         true});
    }
    // Places in the engine's own folder, armed afresh for each document.
    const std::vector<std::pair<std::string, std::string>> inWorkFolder = {
        {"WorkspaceFolder", "TempDirChily"},         {"PicturesFolder", "TempDirChily/Pictures"},
        {"ContentPart", "TempDirChily/content.xml"}, {"SingleMemberArchive", "temp12temp.zip"},
        {"RebuiltArchive", "temp12swe.odt"},         {"WorkingCopy", "content1.xml"},
    };
    for (const auto& [label, place] : inWorkFolder) {
        cases.push_back({"CannotCreate" + label,
                         {},
                         [place = place](const std::string& work, const std::string&) {
                             fault::FailCreateUnder(W(work + place));
                         },
                         false,
                         true});
    }
    // The disk takes no more files: nothing at all can be made in the work folder.
    cases.push_back({"NoMoreFilesInTheWorkFolder",
                     {},
                     [](const std::string& work, const std::string&) {
                         fault::FailCreateUnder(W(work), platform::MachineFault::NoMoreFiles);
                     },
                     false,
                     true});
    // ... nor a work folder at all.
    cases.push_back({"NoMoreFilesInTheTemporaryFolder",
                     [](const std::string& temp, const std::string&) {
                         fault::FailCreateUnder(W(temp), platform::MachineFault::NoMoreFiles);
                     },
                     {},
                     false,
                     true});
    cases.push_back(
        {"CannotCreateDestination",
         [](const std::string&, const std::string& dest) { fault::FailCreateUnder(W(dest)); },
         {},
         false,
         true});
    cases.push_back({"CannotCreateSecondDocumentsOutput",
                     [](const std::string&, const std::string& dest) {
                         fault::FailCreateUnder(W(dest + "REC_A"));
                     },
                     {},
                     false,
                     true});
    // The free space check stops a member before the disk fills up.
    cases.push_back({"LittleFreeSpace",
                     [](const std::string&, const std::string&) {
                         fault::FreeSpaceIs(engine::CDocumentBudget::kFreeSpaceReserve + 30000);
                     },
                     {},
                     false,
                     true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Seam, FaultTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace robustness
