// The whole repair of one document from arbitrary bytes: salvage, extraction, rewrite,
// rebuild and storing, as the batch run drives it.
//
// After every input: the source is unchanged, the workspace is gone, nothing appeared in
// the current directory or beside the destination, and the destination holds either
// nothing or one repaired document that reads back whole. "Repaired file name : " is
// logged exactly when that document is stored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/log_sink.h"
#include "engine/repair_engine.h"
#include "engine/workspace.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "zip/zip_format.h"
#include "zip/zip_reader.h"

namespace {

using fuzzsupport::Entries;

// Larger inputs teach the fuzzer nothing that small ones do not, and slow it down.
constexpr std::size_t kMaxInput = 1 << 20;

struct LogLines : engine::ILogSink {
    std::vector<std::wstring> lines;
    void AppendLine(const std::wstring& line) override { lines.push_back(line); }
};

struct Run {
    std::string root;
    std::string temp;       // TMPDIR of the engine
    std::string workspace;  // the engine's private temporary folder below it
    std::string in;
    std::string out;
    std::string cwd;
    std::string check;

    Run() {
        root = fuzzsupport::PrivateRoot();
        temp = root + "/tmp";
        in = root + "/in";
        out = root + "/out";
        check = root + "/check";
        cwd = root + "/up/cwd";
        for (const std::string& f : {temp, in, out, check, root + "/up", cwd}) {
            fuzzsupport::MakeFolder(f);
        }
        setenv("TMPDIR", temp.c_str(), 1);
        workspace = platform::ToNative(engine::GetTempFolder());
        FUZZ_CHECK(!workspace.empty());
        // Anything the engine made relative to the current directory shows up here.
        FUZZ_CHECK(chdir(cwd.c_str()) == 0);
    }
};

Run& TheRun() {
    static Run& run = *new Run();
    return run;
}

// Every member of the stored document can be described and extracted. A document of
// nothing salvaged is an archive without members, an end record alone, which the reader
// does not open.
void CheckStoredDocument(const std::string& path, const std::string& check) {
    zip::ZipReader reader;
    if (reader.Open(platform::FromNative(path)) != zip::ZipResult::Ok) {
        std::vector<std::uint8_t> emptyArchive(zip::endrec::kFixedSize);
        zip::Encode(zip::EndRecord{}, emptyArchive.data());
        std::vector<std::uint8_t> bytes;
        FUZZ_CHECK(fuzzsupport::ReadBytes(path, bytes));
        FUZZ_CHECK(bytes == emptyArchive);
        return;
    }
    zip::ZipItemInfo info;
    for (int i = 0; reader.GetItemInfo(i, info) == zip::ZipResult::Ok; ++i) {
        const std::string target = check + "/member";
        FUZZ_CHECK(reader.ExtractItem(i, platform::FromNative(target)) == zip::ZipResult::Ok);
        std::vector<std::uint8_t> bytes;
        FUZZ_CHECK(fuzzsupport::ReadBytes(target, bytes));
        FUZZ_CHECK(bytes.size() == info.uncompressedSize);
        fuzzsupport::EmptyFolder(check);
    }
    reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    Run& run = TheRun();
    const std::string source = run.in + "/Damaged.odt";
    FUZZ_CHECK(fuzzsupport::WriteBytes(source, data, size));

    LogLines log;
    bool stored = false;
    {
        engine::CRepairEngine engine;
        stored = engine.RepairDocument(platform::FromNative(source),
                                       platform::FromNative(run.out + "/"), log);
    }

    std::vector<std::uint8_t> after;
    FUZZ_CHECK(fuzzsupport::ReadBytes(source, after));
    FUZZ_CHECK(after.size() == size && (size == 0 || std::equal(after.begin(), after.end(), data)));
    FUZZ_CHECK(Entries(run.workspace).empty());
    FUZZ_CHECK(Entries(run.cwd).empty());
    FUZZ_CHECK(Entries(run.root + "/up").size() == 1);
    FUZZ_CHECK(Entries(run.in).size() == 1);

    const std::wstring storedLine = L"Repaired file name : ";
    int storedLines = 0;
    for (const std::wstring& line : log.lines) {
        if (line.compare(0, storedLine.size(), storedLine) == 0) {
            ++storedLines;
            FUZZ_CHECK(line == storedLine + platform::FromNative(run.out + "/REC_Damaged.odt"));
        }
    }
    const std::vector<std::string> outputs = Entries(run.out);
    if (stored) {
        FUZZ_CHECK(storedLines == 1);
        FUZZ_CHECK(outputs.size() == 1 && outputs[0] == "REC_Damaged.odt");
        CheckStoredDocument(run.out + "/REC_Damaged.odt", run.check);
    } else {
        FUZZ_CHECK(storedLines == 0);
        FUZZ_CHECK(outputs.empty());
    }
    fuzzsupport::EmptyFolder(run.out);
    fuzzsupport::EmptyFolder(run.cwd);
    return 0;
}
