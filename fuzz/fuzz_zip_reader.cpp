// ZipReader on arbitrary archives: Open, GetItemInfo and ExtractItem of every item, with
// relative and absolute output paths.
//
// After every input: an extraction that succeeded produced no more than the item's
// recorded size, a refused index stays refused, and nothing was made outside the current
// directory (whose parent holds only it) and the output folder.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "zip/zip_reader.h"

namespace {

using fuzzsupport::Entries;

constexpr std::size_t kMaxInput = 1 << 20;
// Items beyond these are not extracted: the count is recorded, not real.
constexpr int kMaxItems = 64;

struct Run {
    std::string root;
    std::string archive;
    std::string out;
    std::string up;
    std::string cwd;

    Run() {
        root = fuzzsupport::PrivateRoot();
        archive = root + "/archive.zip";
        out = root + "/out";
        up = root + "/up";
        cwd = up + "/cwd";
        for (const std::string& f : {out, up, cwd}) {
            fuzzsupport::MakeFolder(f);
        }
        // Folder items are made below the current directory.
        FUZZ_CHECK(chdir(cwd.c_str()) == 0);
    }
};

Run& TheRun() {
    static Run& run = *new Run();
    return run;
}

void ExtractTo(zip::ZipReader& reader, int index, const zip::ZipItemInfo& info,
               const std::wstring& output, const std::string& native) {
    const zip::ZipResult result = reader.ExtractItem(index, output);
    if (result == zip::ZipResult::Ok && (info.attributes & platform::kAttrFolder) == 0) {
        std::vector<std::uint8_t> bytes;
        FUZZ_CHECK(fuzzsupport::ReadBytes(native, bytes));
        FUZZ_CHECK(bytes.size() <= info.uncompressedSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    Run& run = TheRun();
    FUZZ_CHECK(fuzzsupport::WriteBytes(run.archive, data, size));

    zip::ZipReader reader;
    zip::ZipItemInfo info;
    FUZZ_CHECK(reader.GetItemInfo(0, info) == zip::ZipResult::Closed);
    if (reader.Open(platform::FromNative(run.archive)) == zip::ZipResult::Ok) {
        FUZZ_CHECK(reader.GetItemInfo(-1, info) == zip::ZipResult::BadArgument);
        FUZZ_CHECK(reader.GetItemInfo(INT_MAX, info) == zip::ZipResult::BadArgument);
        FUZZ_CHECK(reader.ExtractItem(-1, L"x") == zip::ZipResult::BadArgument);
        int i = 0;
        for (; i < kMaxItems; ++i) {
            const zip::ZipResult r = reader.GetItemInfo(i, info);
            if (r == zip::ZipResult::BadArgument) {
                break;
            }
            if (r != zip::ZipResult::Ok) {
                // An item that cannot be described cannot be extracted either.
                FUZZ_CHECK(reader.ExtractItem(i, L"item") != zip::ZipResult::Ok);
                continue;
            }
            ExtractTo(reader, i, info, platform::FromNative(run.out + "/item"), run.out + "/item");
            // A relative output path: its folders are made below the current directory.
            ExtractTo(reader, i, info, L"sub/dir/item", run.cwd + "/sub/dir/item");
            fuzzsupport::EmptyFolder(run.out);
        }
        if (i < kMaxItems) {
            FUZZ_CHECK(reader.GetItemInfo(i, info) == zip::ZipResult::BadArgument);
        }
        reader.Close();
        FUZZ_CHECK(reader.GetItemInfo(0, info) == zip::ZipResult::Closed);
    }
    FUZZ_CHECK(Entries(run.up).size() == 1);
    FUZZ_CHECK(Entries(run.root).size() == 3);
    fuzzsupport::EmptyFolder(run.cwd);
    return 0;
}
