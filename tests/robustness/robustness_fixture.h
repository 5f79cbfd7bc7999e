// The fixture of the robustness tests. Every run, through the engine or through the
// built ordwyn-repair program, is wrapped in the same checks:
//   - the listed documents keep their bytes, times and mode;
//   - nothing changed under the test's folder except in the destination and the
//     workspace (which is empty again afterwards), and no file that was in the
//     destination before was replaced or touched;
//   - every "Repaired file name : " line names a new file that `unzip -t` finds sound,
//     and every new file in the destination was named by such a line.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch_run.h"
#include "engine/workspace.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/engine_pipeline/pipeline_fixture.h"
#include "tests/robustness/robustness_support.h"
#include "tests/support/temp_dir.h"

namespace robustness {

// Where member names that climb out of the workspace with "../" steps aim.
inline const std::string kEscapeTarget = "/tmp/ordwyn-robustness-escape.xml";

inline std::string N(const std::wstring& path) {
    return platform::ToNative(path);
}
inline std::wstring W(const std::string& path) {
    return platform::FromNative(path);
}

// The progress log with the line ends a terminal gets.
inline std::string Unix(const std::wstring& text) {
    std::string out = N(text);
    std::string::size_type pos = 0;
    while ((pos = out.find("\r\n", pos)) != std::string::npos) {
        out.erase(pos, 1);
    }
    return out;
}

// The batch run's view for engine runs: the log as text, and a hook after each append.
class RecordingHost : public engine::IBatchHost {
public:
    RecordingHost(std::vector<std::wstring> files, std::wstring destination)
        : files_(std::move(files)), destination_(std::move(destination)) {}

    int RowCount() override { return static_cast<int>(files_.size()); }
    std::wstring RowPath(int row) override { return files_[static_cast<std::size_t>(row)]; }
    std::wstring Destination() override { return destination_; }
    void SetLogText(const std::wstring& text) override { Add(text, true); }
    void AppendLogText(const std::wstring& text) override { Add(text, false); }
    void AppendLine(const std::wstring& line) override { Add(line + L"\r\n", false); }
    void ShowWaitText() override {}
    void ShowCompletionText() override {}
    void ResetAbort() override {}
    bool AbortRequested() override { return false; }
    void ShowAbortMessage() override {}
    void ShowCompletionMessage(const std::wstring&) override {}
    void ShowFinishedPage() override {}

    std::wstring text;
    // Called with the whole log after every change.
    std::function<void(const std::wstring&)> onAppend;

private:
    void Add(const std::wstring& part, bool replace) {
        text = replace ? part : text + part;
        if (onAppend) {
            onAppend(text);
        }
    }
    std::vector<std::wstring> files_;
    std::wstring destination_;
};

struct Outcome {
    std::string log;  // with "\n" line ends
    int stored = 0;
    int status = 0;  // the program's exit status (command-line runs)
    std::string err;
};

class RobustnessTest : public ::testing::Test {
protected:
    RobustnessTest() : tmpDir_(root_.Join(L"tmp")) {}

    void SetUp() override {
        for (const wchar_t* name : {L"In", L"Out", L"tmp", L"cwd"}) {
            ASSERT_TRUE(platform::CreateFolder(root_.Join(name)));
        }
        temp_ = N(engine::GetTempFolder());
        ASSERT_FALSE(temp_.empty());
    }

public:
    std::string Root() const { return N(root_.Path()); }
    std::string In(const std::string& name) const { return Root() + "/In/" + name; }
    std::string Out() const { return Root() + "/Out/"; }
    std::string Workspace() const { return temp_; }

    // The relative path of a folder below the test's root, for the snapshot to skip it.
    std::string Relative(std::string folder) const {
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        const std::string root = Root() + "/";
        return folder.compare(0, root.size(), root) == 0 ? folder.substr(root.size()) : "";
    }

protected:
    // The checks around one run. `destinationGoes`: the test itself removes the
    // destination during the run.
    class Guard {
    public:
        Guard(RobustnessTest& t, const std::vector<std::string>& sources, const std::string& dest,
              bool destinationGoes = false)
            : t_(t), dest_(dest), destinationGoes_(destinationGoes) {
            skip_ = {t.Relative(t.Workspace())};
            // A destination that does not exist is not skipped: nothing may make it.
            if (!t.Relative(dest).empty() && StampOf(dest)) {
                skip_.push_back(t.Relative(dest));
            }
            outside_ = TakeSnapshot(t.Root(), skip_);
            destBefore_ = TakeSnapshot(dest);
            for (const std::string& s : sources) {
                sources_[s] = Followed(s);
            }
        }

        void Check(const std::string& log) {
            SCOPED_TRACE(log);
            for (const std::string& d : Differences(outside_, TakeSnapshot(t_.Root(), skip_))) {
                ADD_FAILURE() << "outside the destination and the workspace: " << d;
            }
            for (const auto& [path, before] : sources_) {
                EXPECT_EQ(Followed(path), before) << "the document " << path << " changed";
            }
            EXPECT_EQ(WorkspaceEntries(t_.Workspace()), t_.keepInWorkspace_)
                << "the workspace is not empty";
            // Member names that climb out of the workspace aim here.
            EXPECT_FALSE(StampOf(kEscapeTarget)) << kEscapeTarget << " was made";

            // The destination: old entries untouched, new files all announced and sound.
            const Snapshot destAfter = TakeSnapshot(dest_);
            if (!destinationGoes_) {
                for (const auto& [path, stamp] : destBefore_) {
                    const auto it = destAfter.find(path);
                    if (path.empty() || !S_ISREG(stamp.mode)) {
                        continue;
                    }
                    EXPECT_TRUE(it != destAfter.end() && it->second == stamp)
                        << "the destination's file " << path << " was replaced or changed";
                }
            }
            std::vector<std::string> announced;
            const std::string prefix = "Repaired file name : ";
            std::string::size_type pos = 0;
            while ((pos = log.find(prefix, pos)) != std::string::npos) {
                const std::string::size_type end = log.find('\n', pos);
                announced.push_back(log.substr(pos + prefix.size(), end - pos - prefix.size()));
                pos = end;
            }
            for (const std::string& path : announced) {
                if (destinationGoes_ && !StampOf(path)) {
                    continue;  // stored, then removed with its folder
                }
                EXPECT_TRUE(IsSoundArchive(path)) << path << " is announced but not sound";
            }
            for (const auto& [relative, stamp] : destAfter) {
                if (relative.empty() || destBefore_.count(relative) != 0) {
                    continue;
                }
                const std::string path = dest_ + (dest_.back() == '/' ? "" : "/") + relative;
                EXPECT_NE(std::find(announced.begin(), announced.end(), path), announced.end())
                    << path << " was stored without a \"Repaired file name : \" line";
            }
        }

    private:
        static std::vector<std::string> WorkspaceEntries(const std::string& folder) {
            std::vector<std::string> names;
            for (const auto& [relative, stamp] : TakeSnapshot(folder)) {
                if (!relative.empty()) {
                    names.push_back(relative);
                }
            }
            return names;
        }
        // The document as the engine reads it, through a link.
        static std::optional<Stamp> Followed(const std::string& path) {
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved) == nullptr) {
                return StampOf(path);
            }
            return StampOf(resolved);
        }

        RobustnessTest& t_;
        std::string dest_;
        bool destinationGoes_;
        std::vector<std::string> skip_;
        Snapshot outside_;
        Snapshot destBefore_;
        std::map<std::string, std::optional<Stamp>> sources_;
    };

    // A sound archive, or the archive of no members that a document of nothing salvaged
    // becomes (`unzip -t` calls that one empty and fails it).
    static bool IsSoundArchive(const std::string& path) {
        const std::optional<Stamp> s = StampOf(path);
        if (!s || !S_ISREG(s->mode)) {
            return false;
        }
        const auto names = MemberNames(path);
        if (names && names->empty() && s->size == 22) {
            return true;
        }
        return UnzipTestPasses(path);
    }

    // The batch run through the engine, as the desktop program drives it, inside the
    // checks. The current directory is a folder of its own, so that anything made
    // relative to it is seen. `arm` runs just before the run (to arm faults); every fault
    // is disarmed again before the checks.
    Outcome RunEngine(const std::vector<std::string>& files, const std::string& dest,
                      const std::function<void(const std::wstring&)>& onAppend = {},
                      bool destinationGoes = false, const std::function<void()>& arm = {}) {
        Guard guard(*this, files, dest, destinationGoes);
        std::vector<std::wstring> wide;
        for (const std::string& f : files) {
            wide.push_back(W(f));
        }
        RecordingHost host(wide, W(dest));
        host.onAppend = onAppend;
        Outcome outcome;
        {
            testsupport::ScopedCurrentDirectory cwd(root_.Join(L"cwd"));
            platform::fault::ScopedFaults faults;
            if (arm) {
                arm();
            }
            outcome.stored = engine::RunBatch(host).stored;
        }
        outcome.log = Unix(host.text);
        guard.Check(outcome.log);
        return outcome;
    }

    // The same through the built ordwyn-repair program.
    Outcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& files,
                       const std::string& dest, const std::string& pauseAfter = "",
                       const std::function<void()>& onPause = {}, bool destinationGoes = false) {
        Guard guard(*this, files, dest, destinationGoes);
        const CliResult r = RunCli(args, Root() + "/tmp", Root() + "/cwd", pauseAfter, onPause);
        Outcome outcome;
        outcome.log = r.out;
        outcome.status = r.status;
        outcome.err = r.err;
        guard.Check(outcome.log);
        return outcome;
    }

    // Removes what a run stored in a folder, so that the next run starts alike.
    static void RemoveNewFiles(const std::string& folder, const Snapshot& before) {
        for (const auto& [relative, stamp] : TakeSnapshot(folder)) {
            if (!relative.empty() && before.count(relative) == 0) {
                unlink((folder + "/" + relative).c_str());
            }
        }
    }

    testsupport::TempDir root_;
    pipelinetest::ScopedTmpDir tmpDir_;
    std::string temp_;  // the engine's temporary folder, ending in '/'
    // What the workspace may still hold after a run (relative paths, sorted).
    std::vector<std::string> keepInWorkspace_;
};

}  // namespace robustness
