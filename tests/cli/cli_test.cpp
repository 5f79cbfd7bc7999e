// ordwyn-repair as a user runs it: its output, its exit status, and Ctrl+C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/temp_dir.h"

namespace {

// Separator that opens every per-document header the program prints.
const std::string kRule = "==================================================================";

struct RunResult {
    int status = -1;  // exit status, or -signal
    // Everything the child wrote to stdout, read until end of file.
    std::string out;
    // Contents of stderr.txt after the child has exited; empty when that file could not be read.
    std::string err;
};

// Each test gets a fresh TempDir with tmp, In and Out folders, so runs never see each other's
// files.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::CreateFolder(root_.Join(L"tmp")));
        ASSERT_TRUE(platform::CreateFolder(root_.Join(L"In")));
        ASSERT_TRUE(platform::CreateFolder(root_.Join(L"Out")));
        // The trailing slash matters: expected output is built as dest_ + "REC_name", exactly as
        // the program prints it.
        dest_ = N(root_.Join(L"Out")) + "/";
    }

    static std::string N(const std::wstring& path) { return platform::ToNative(path); }

    // Builds the path only; the file need not exist, which lets a test name a missing document.
    std::string In(const std::string& name) const { return N(root_.Join(L"In")) + "/" + name; }

    // Writes the shared sample document under In and returns its native path; a failed write is
    // recorded but the test goes on.
    std::string WriteSample(const std::string& name) const {
        EXPECT_TRUE(
            testsupport::WriteFileBytes(platform::FromNative(In(name)), sampledoc::Bytes()));
        return In(name);
    }

    // Starts the program with its own temporary folder; stdout goes to outFd.
    pid_t Start(const std::vector<std::string>& args, int outFd, const std::string& cwd = "") {
        // Both paths are computed before fork, so the child only uses ready strings.
        const std::string errPath = N(root_.Join(L"stderr.txt"));
        const std::string tmp = N(root_.Join(L"tmp"));
        const pid_t pid = fork();
        if (pid == 0) {
            // 126 and 127 are the child's own failure codes, kept apart from the program's 0, 1
            // and 2.
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
                _exit(126);
            }
            // Overwrites any inherited TMPDIR, so the program's temporary files land inside the
            // test root.
            setenv("TMPDIR", tmp.c_str(), 1);
            // Truncated on every start, so Finish reads only the latest run's stderr.
            const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            std::vector<char*> argv;
            // argv[0] is the binary's full path, followed by the test's arguments and a
            // terminating null.
            argv.push_back(const_cast<char*>(ORDWYN_REPAIR_BINARY));
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(ORDWYN_REPAIR_BINARY, argv.data());
            // Reached only when execv fails; _exit skips the parent's exit handlers, which were
            // inherited across fork.
            _exit(127);
        }
        return pid;
    }

    // Returns at end of file, which comes only once every write end of the pipe is closed, so the
    // parent must close its own copy first.
    static std::string ReadAll(int fd) {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    // Call only after stdout has been drained; waitpid blocks until the child ends.
    RunResult Finish(pid_t pid, std::string out) {
        RunResult result;
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by SIGINT, for example, gives -SIGINT here rather than an exit code.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.out = std::move(out);
        const auto err = testsupport::ReadFileBytes(root_.Join(L"stderr.txt"));
        result.err = err ? std::string(err->begin(), err->end()) : "";
        return result;
    }

    RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "") {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        const pid_t pid = Start(args, p[1], cwd);
        // Without this close the parent would hold a write end open and ReadAll would never see
        // end of file.
        close(p[1]);
        // Reading before waiting keeps a child with a lot of output from blocking on a full pipe
        // while the parent waits.
        std::string out = ReadAll(p[0]);
        close(p[0]);
        return Finish(pid, std::move(out));
    }

    // The program's header has a space before the newline after the count, as in "Processing File
    // 1 of 2 \n".
    static std::string Header(int position, int count, const std::string& path) {
        return kRule + "\nProcessing File " + std::to_string(position) + " of " +
               std::to_string(count) + " \nFile Name : " + path + "\n";
    }

    // The six progress lines and the output name printed for one document that was repaired.
    static std::string EngineLines(const std::string& output) {
        return "Opening file..\nOpening file Done..\nExtracting file content..\n"
               "Extracting file content Done..\nMaking new file..\nMaking new file Done..\n"
               "Repaired file name : " +
               output + "\n";
    }

    testsupport::TempDir root_;
    std::string dest_;
};

TEST_F(CliTest, RepairsEveryListedDocument) {
    const std::string a = WriteSample("A.odt");
    const std::string notes = WriteSample("notes.txt");  // any file name is accepted
    // Two documents, so the headers read 1 of 2 and 2 of 2, and each output is REC_ plus the
    // input's file name in dest_.
    const RunResult r = Run({"-d", dest_, a, notes});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Repairing process started\n" + Header(1, 2, a) +
                         EngineLines(dest_ + "REC_A.odt") + Header(2, 2, notes) +
                         EngineLines(dest_ + "REC_notes.txt") +
                         "Repair finished: 2 of 2 documents stored in " + dest_ + "\n");
    EXPECT_EQ(r.err, "");
    // The stored output must parse back as a sample document, not merely exist.
    EXPECT_TRUE(sampledoc::ReadEntries(platform::FromNative(dest_ + "REC_A.odt")).has_value());
}

TEST_F(CliTest, MissingDocumentGetsItsHeaderOnlyAndFailsTheRun) {
    const std::string a = WriteSample("A.odt");
    const std::string gone = In("gone.odt");
    // The missing file comes first, so the test shows that the run moves on to the next document
    // after a failure.
    const RunResult r = Run({"-d", dest_, gone, a});

    // One document failed, so the run exits with 1 even though the other was stored.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Repairing process started\n" + Header(1, 2, gone) + Header(2, 2, a) +
                         EngineLines(dest_ + "REC_A.odt") +
                         "Repair finished: 1 of 2 documents stored in " + dest_ + "\n");
}

TEST_F(CliTest, RelativePathsAreShownInFullAndTheCurrentDirectoryIsTheDefault) {
    WriteSample("A.odt");
    const std::string in = N(root_.Join(L"In"));
    // Run from inside In with no -d, so both the input and the output folder are relative to the
    // current directory.
    const RunResult r = Run({"A.odt"}, in);

    EXPECT_EQ(r.status, 0) << r.err;
    // The header shows the absolute path, the summary uses the singular "document" for one, and
    // the folder is printed with a trailing slash.
    EXPECT_EQ(r.out, "Repairing process started\n" + Header(1, 1, in + "/A.odt") +
                         EngineLines(in + "/REC_A.odt") +
                         "Repair finished: 1 of 1 document stored in " + in + "/\n");
}

TEST_F(CliTest, VersionAndHelp) {
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ordwyn-repair 8.12.01\n");
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 tests only that the help text starts with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: ordwyn-repair [-d DIR] FILE...\n", 0), 0u);
}

class CliUsageTest : public CliTest,
                     public ::testing::WithParamInterface<std::vector<std::string>> {};

// DEST and NODIR are placeholders, because dest_ exists only after SetUp has run.
TEST_P(CliUsageTest, WrongUsageExitsWithTwoAndOneLineOnStderr) {
    std::vector<std::string> args = GetParam();
    for (std::string& arg : args) {
        if (arg == "DEST") {
            arg = dest_;
        } else if (arg == "NODIR") {
            arg = dest_ + "no/such/folder";
        }
    }
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The single stderr line must start with the program name and a colon.
    EXPECT_EQ(r.err.rfind("ordwyn-repair: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// The cases are: no arguments, -d with no files, an unknown option, -d missing its folder, and a
// destination folder that does not exist.
INSTANTIATE_TEST_SUITE_P(Usage, CliUsageTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-d", "DEST"},
                                           std::vector<std::string>{"-x", "a.odt"},
                                           std::vector<std::string>{"a.odt", "-d"},
                                           std::vector<std::string>{"-d", "NODIR", "a.odt"}));

// Ctrl+C while the first document is repaired. The program's output pipe is made full
// right after the first header, so the program is held inside that document's repair,
// at its first engine line, when the interrupt arrives.
class CliInterruptTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliInterruptTest, DocumentUnderWayIsFinishedThenTheRunStops) {
    const int count = GetParam();
    std::vector<std::string> args = {"-d", dest_};
    for (int i = 0; i < count; ++i) {
        args.push_back(WriteSample("Doc" + std::to_string(i) + ".odt"));
    }
    const std::string first = args[2];
    const std::string prefix = "Repairing process started\n" + Header(1, count, first);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Shrinks the pipe to one page; Linux returns the capacity actually set, which may be larger,
    // so the rest of the test uses that value.
    const int capacity = fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
    ASSERT_GT(capacity, static_cast<int>(prefix.size()));
    // Sized so that the prefix exactly fills the pipe; with a capacity of 4096 and a prefix of 150
    // bytes, 3946 dots are written. The program's next write, its first engine line, then blocks.
    const std::string filler(static_cast<std::size_t>(capacity) - prefix.size(), '.');
    // Written before the child starts; it fits in the pipe, so this write does not block.
    ASSERT_EQ(write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

    const pid_t pid = Start(args, p[1]);
    close(p[1]);
    // Wait until the header is in the pipe: the program is then in the first repair.
    int queued = 0;
    // FIONREAD gives the bytes queued; the loop polls every 10 ms, for about 30 seconds at most,
    // until the pipe is full.
    for (int tries = 0; tries < 3000 && queued < capacity; ++tries) {
        ioctl(p[0], FIONREAD, &queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(queued, capacity);
    // Arrives while the program is blocked writing inside the first document's repair.
    kill(pid, SIGINT);
    // Draining the pipe unblocks the program, which finishes Doc0, prints the abort line and
    // stops.
    std::string out = ReadAll(p[0]);
    close(p[0]);
    const RunResult r = Finish(pid, std::move(out));

    // Stopped in the last document, the run still stored every document.
    EXPECT_EQ(r.status, GetParam() == 1 ? 0 : 1);
    EXPECT_EQ(r.out,
              filler + prefix + EngineLines(dest_ + "REC_Doc0.odt") + "Saving abort by user\n");
    // Doc0 was under way when the interrupt came and is stored; Doc1 was never started.
    EXPECT_TRUE(platform::Exists(platform::FromNative(dest_ + "REC_Doc0.odt")));
    EXPECT_FALSE(platform::Exists(platform::FromNative(dest_ + "REC_Doc1.odt")));
}

// With one document the interrupted document is also the last one; with three, the run stops with
// documents left.
INSTANTIATE_TEST_SUITE_P(Documents, CliInterruptTest, ::testing::Values(1, 3));

}  // namespace
