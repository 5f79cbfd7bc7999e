// ordwyn-repair: repairs damaged OpenDocument Text files from a terminal or a script, with
// the same batch run as the desktop program. The progress log goes to standard output as
// it happens, one line per log line, each ending as text lines do on the system (LF on
// POSIX systems; CR LF on Windows, where standard output is in text mode).
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "engine/batch_run.h"
#include "engine/log_sink.h"
#include "platform/arguments.h"
#include "platform/fault_injection.h"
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
    "Ctrl+C (or SIGTERM, or closing the terminal) stops the run after the document under\n"
    "way; a second one quits at once, and a copy half written is deleted.\n"
    "Exit status: 0 when every document was stored whole as far as the documents allow,\n"
    "1 when one was not stored or the machine cost it something (a full disk, the file\n"
    "size limit), or the run was stopped before its end; 2 for wrong usage.\n";

// Runs inside the signal handler (on Windows on the thread the console event starts): only
// async-signal-safe calls.
extern "C" void OnFirstStop(int) {
    static const char kNote[] = "\nStopping after the current document (Ctrl+C again quits)\n";
#ifdef _WIN32
    const int written = _write(2, kNote, sizeof kNote - 1);
#else
    const ssize_t written = write(STDERR_FILENO, kNote, sizeof kNote - 1);
#endif
    (void)written;
}

void Print(const std::wstring& text) {
    std::string out = platform::ToNative(text);
    // The log's lines end in CR LF; standard output ends lines its own way.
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

    // The flag starts clear and the handlers are installed just before the run: a stop
    // that came while the run began already counts.
    void ResetAbort() override {}
    bool AbortRequested() override { return platform::StopRequested(); }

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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::wstring> args = platform::ProgramArguments(argc, argv);
    std::vector<std::wstring> files;
    std::wstring destination;
    bool destinationGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& wideArg = args[i];
        const std::string arg = platform::ToNative(wideArg);
        if (optionsEnded || wideArg.size() < 2 || wideArg[0] != L'-') {
            files.push_back(wideArg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s %s\n", kProgram, ORDWYN_VERSION_TEXT);
            return 0;
        } else if (arg == "-d") {
            if (i + 1 >= args.size()) {
                return UsageError("option -d needs a folder");
            }
            destination = args[++i];
            destinationGiven = true;
        } else if (arg.compare(0, 2, "-d") == 0) {
            destination = wideArg.substr(2);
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
    destination = platform::WithTrailingSep(destinationGiven ? platform::FullPath(destination)
                                                             : platform::CurrentDirectory());
    std::vector<platform::DirEntry> entries;
    if (!platform::ListFolder(destination, entries)) {
        return UsageError("cannot use the folder '" +
                          platform::ToNative(engine::ShownInLog(destination)) + "'");
    }
    for (std::wstring& file : files) {
        file = platform::FullPath(file);
    }

    // A test may make the machine fail on purpose (platform/fault_injection.h).
    platform::fault::ArmFromEnvironment();
    platform::InstallStopRequestHandlers(OnFirstStop);
    CTerminalHost host(files, destination);
    const engine::BatchOutcome outcome = engine::RunBatch(host);
    if (!outcome.aborted) {
        Print(engine::FormatSummaryLine(outcome, destination) + L"\n");
    }
    // A stop during the last document still leaves every document stored. What the machine
    // cost a document (a full disk) is never success.
    return outcome.stored == static_cast<int>(files.size()) && outcome.machineFailures == 0 ? 0 : 1;
}
