// ordwyn-repair: repairs damaged OpenDocument Text files from a terminal or a script, with
// the same batch run as the desktop program. The progress log goes to standard output as
// it happens, one line per log line ("\n" in place of the log's CR LF).
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/batch_run.h"
#include "platform/platform.h"

namespace {

constexpr char kProgram[] = "ordwyn-repair";

constexpr char kUsage[] =
    "Usage: ordwyn-repair [-d DIR] FILE...\n"
    "Repairs damaged OpenDocument Text files. Each FILE is only read, never changed; the\n"
    "repaired copy is stored in DIR (default: the current directory) as REC_ followed by\n"
    "the file's name, numbered (REC_NAME(1).ODT, REC_NAME(2).ODT, ...) when that name is\n"
    "taken.\n"
    "\n"
    "  -d DIR     store the repaired documents in the folder DIR\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Ctrl+C stops the run after the document under way; press it twice to quit at once.\n"
    "Exit status: 0 when every document was stored, 1 when one was not (a stopped run\n"
    "leaves the rest unstored), 2 for wrong usage.\n";

// Set by Ctrl+C, read by the batch run between documents.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void OnInterrupt(int) {
    g_stopRequested = 1;
    static const char kNote[] = "\nStopping after the current document (Ctrl+C again quits)\n";
    const ssize_t written = write(STDERR_FILENO, kNote, sizeof kNote - 1);
    (void)written;
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C gets the default action and ends the program at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

void Print(const std::wstring& text) {
    std::string out = platform::ToNative(text);
    // The log's lines end in CR LF; a terminal or a pipe wants LF alone.
    std::string::size_type pos = 0;
    while ((pos = out.find("\r\n", pos)) != std::string::npos) {
        out.erase(pos, 1);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// The batch run's view on a terminal: the listed documents, the destination, and the
// progress log printed as it grows.
class CTerminalHost : public engine::IBatchHost {
public:
    CTerminalHost(std::vector<std::wstring> files, std::wstring destination)
        : m_files(std::move(files)), m_destination(std::move(destination)) {}

    int RowCount() override { return static_cast<int>(m_files.size()); }
    std::wstring RowPath(int row) override { return m_files[static_cast<std::size_t>(row)]; }
    std::wstring Destination() override { return m_destination; }

    void SetLogText(const std::wstring& text) override { Print(text); }
    void AppendLogText(const std::wstring& text) override { Print(text); }
    void AppendLine(const std::wstring& line) override { Print(line + L"\r\n"); }

    // The guide pane has no place on a terminal.
    void ShowWaitText() override {}
    void ShowCompletionText() override {}

    // The flag starts clear and the handler is installed just before the run: a Ctrl+C
    // that came while the run began already counts.
    void ResetAbort() override {}
    bool AbortRequested() override { return g_stopRequested != 0; }

    void ShowAbortMessage() override { Print(std::wstring(engine::kAbortMessage) + L"\n"); }
    // The completion line needs the run's counts; main prints it once the run is over.
    void ShowCompletionMessage(const std::wstring&) override {}
    void ShowFinishedPage() override {}

private:
    std::vector<std::wstring> m_files;
    std::wstring m_destination;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", kProgram, message.c_str(), kProgram);
    return 2;
}

// The path made absolute against the current directory; an absolute one is kept as given.
std::wstring Absolute(const std::wstring& path) {
    if (!path.empty() && path.front() == platform::kSep) {
        return path;
    }
    return platform::WithTrailingSep(platform::CurrentDirectory()) + path;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::wstring> files;
    std::wstring destination;
    bool destinationGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(platform::FromNative(arg));
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s %s\n", kProgram, ORDWYN_VERSION_TEXT);
            return 0;
        } else if (arg == "-d") {
            if (i + 1 >= argc) {
                return UsageError("option -d needs a folder");
            }
            destination = platform::FromNative(argv[++i]);
            destinationGiven = true;
        } else if (arg.compare(0, 2, "-d") == 0) {
            destination = platform::FromNative(arg.substr(2));
            destinationGiven = true;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (files.empty()) {
        return UsageError("no document to repair");
    }
    if (destinationGiven && destination.empty()) {
        return UsageError("option -d needs a folder");
    }

    // Paths are shown and used in full, as the desktop program lists them.
    destination = platform::WithTrailingSep(destinationGiven ? Absolute(destination)
                                                             : platform::CurrentDirectory());
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(destination, entries)) {
        return UsageError("cannot use the folder '" + platform::ToNative(destination) + "'");
    }
    for (std::wstring& file : files) {
        file = Absolute(file);
    }

    InstallInterruptHandler();
    CTerminalHost host(files, destination);
    const engine::BatchOutcome outcome = engine::RunBatch(host);
    if (!outcome.aborted) {
        Print(engine::FormatSummaryLine(outcome, destination) + L"\n");
    }
    // A stop during the last document still leaves every document stored.
    return outcome.stored == static_cast<int>(files.size()) ? 0 : 1;
}
