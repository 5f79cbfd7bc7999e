// Destinations that are missing, read-only or removed while the run goes on, and a
// document that leads into the workspace: through the engine and through ordwyn-repair.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/engine_pipeline/sample_document.h"
#include "tests/robustness/expected_log.h"
#include "tests/robustness/robustness_fixture.h"

namespace robustness {
namespace {

class DestinationTest : public RobustnessTest {
protected:
    std::string Sample(const std::string& name) {
        EXPECT_TRUE(testsupport::WriteFileBytes(W(In(name)), sampledoc::Bytes()));
        return In(name);
    }
    static std::vector<std::string> Args(const std::string& dest,
                                         const std::vector<std::string>& files) {
        std::vector<std::string> args = {"-d", dest};
        args.insert(args.end(), files.begin(), files.end());
        return args;
    }
};

// The engine is told of the missing folder only when it stores: it writes nothing and
// makes no folder. The command line refuses such a destination before it starts.
TEST_F(DestinationTest, MissingDestination) {
    const std::string a = Sample("A.odt");
    const std::string dest = Root() + "/Out/none/";

    const Outcome engine = RunEngine({a}, dest);
    EXPECT_EQ(engine.log, ExpectedLog({a}, {Made({"Saving repaired file Fail.."})}, dest));
    EXPECT_EQ(engine.stored, 0);

    const Outcome program = RunProgram(Args(dest, {a}), {a}, dest);
    EXPECT_EQ(program.status, 2);
    EXPECT_EQ(program.log, "");
    EXPECT_EQ(program.err,
              "ordwyn-repair: cannot use the folder '" + dest + "' (try 'ordwyn-repair --help')\n");
    EXPECT_FALSE(StampOf(dest));
}

// A folder without write permission. The program makes no rule of its own for folders
// (the read-only attribute of a Windows folder does not keep files out of it either, and
// the emulated read-only rule of the platform layer is one for files): whether the
// repaired document can be stored is the system's answer. Root may write there, so the
// document is stored; any other user gets "Saving repaired file Fail..". Either way the
// log tells what is on disk and the folder keeps its mode. (The failure itself is shown
// for root too, through the fault seam, in the fault table.)
TEST_F(DestinationTest, ReadOnlyDestination) {
    const std::string a = Sample("A.odt");
    const std::string dest = Out();
    ASSERT_EQ(chmod(dest.c_str(), 0555), 0);
    const bool systemLetsUsWrite = access(dest.c_str(), W_OK) == 0;
    const std::vector<std::string> tail = {
        systemLetsUsWrite ? "Repaired file name : {DEST}REC_A.odt" : "Saving repaired file Fail.."};

    const Outcome engine = RunEngine({a}, dest);
    EXPECT_EQ(engine.log, ExpectedLog({a}, {Made(tail)}, dest));
    EXPECT_EQ(engine.stored, systemLetsUsWrite ? 1 : 0);
    if (systemLetsUsWrite) {
        ASSERT_EQ(unlink((dest + "REC_A.odt").c_str()), 0);
    }

    const Outcome program = RunProgram(Args(dest, {a}), {a}, dest);
    EXPECT_EQ(program.log, ExpectedLog({a}, {Made(tail)}, dest) +
                               FinishedLine(systemLetsUsWrite ? 1 : 0, 1, dest));
    EXPECT_EQ(program.status, systemLetsUsWrite ? 0 : 1);
    EXPECT_EQ(StampOf(dest)->mode & 07777, 0555u);
    chmod(dest.c_str(), 0755);
}

// The user removes the destination folder while the run is between two documents. The
// first document went with the folder; the second cannot be stored, and the folder is not
// made again.
TEST_F(DestinationTest, DestinationRemovedBetweenDocuments) {
    const std::string a = Sample("A.odt");
    const std::string b = Sample("B.odt");
    const std::string dest = Out();
    const std::string expected = ExpectedLog(
        {a, b},
        {Made({"Repaired file name : {DEST}REC_A.odt"}), Made({"Saving repaired file Fail.."})},
        dest);
    // Everything up to the second document's header.
    const std::string untilSecond =
        expected.substr(0, expected.find(Header(2, 2, b)) + Header(2, 2, b).size());

    bool removed = false;
    const Outcome engine = RunEngine(
        {a, b}, dest,
        [&](const std::wstring& text) {
            if (!removed && Unix(text) == untilSecond) {
                RemoveTree(dest);
                removed = true;
            }
        },
        /*destinationGoes=*/true);
    EXPECT_TRUE(removed);
    EXPECT_EQ(engine.log, expected);
    EXPECT_EQ(engine.stored, 1);
    EXPECT_FALSE(StampOf(dest)) << "the destination was made again";

    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    const Outcome program = RunProgram(
        Args(dest, {a, b}), {a, b}, dest, untilSecond, [&] { RemoveTree(dest); },
        /*destinationGoes=*/true);
    EXPECT_EQ(program.log, expected + FinishedLine(1, 2, dest));
    EXPECT_EQ(program.status, 1);
    EXPECT_FALSE(StampOf(dest)) << "the destination was made again";
}

// A link to a file named like a workspace file in the temporary folder. Every repair works
// in a new folder of its own, so the file is only a document to it: repaired, and never
// changed or deleted.
TEST_F(DestinationTest, LinkIntoTheTemporaryFolderIsOnlyRead) {
    const std::string planted = Workspace() + "temp12swe.odt";
    ASSERT_TRUE(testsupport::WriteFileBytes(W(planted), sampledoc::Bytes()));
    ASSERT_EQ(symlink(planted.c_str(), In("Linked.odt").c_str()), 0);
    const std::string linked = In("Linked.odt");
    keepInWorkspace_ = {"temp12swe.odt"};

    const Outcome engine = RunEngine({linked}, Out());
    EXPECT_EQ(engine.log,
              ExpectedLog({linked}, {Made({"Repaired file name : {DEST}REC_Linked.odt"})}, Out()));

    const Outcome program = RunProgram(Args(Out(), {linked}), {linked}, Out());
    EXPECT_EQ(
        program.log,
        ExpectedLog({linked}, {Made({"Repaired file name : {DEST}REC_LINKED(1).ODT"})}, Out()) +
            FinishedLine(1, 1, Out()));
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(W(planted)), sampledoc::Bytes());
}

}  // namespace
}  // namespace robustness
