// ZipWriter then ZipReader: arbitrary member names and contents are written and read
// back. A name the archive can hold comes back exactly (in its code page, '/' between
// folders) with exactly the content written; a name it cannot hold is refused by AddFile
// and leaves the archive sound.
//
// Input layout, repeated while bytes last: one byte of name length, the name (a byte
// 0xFF takes the next byte as a character outside the archive's code page), two bytes of
// content length, the content.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 18;
constexpr std::size_t kMaxMembers = 16;
constexpr std::size_t kMaxNameBytes = 259;

struct Run {
    std::string root;
    std::string sources;
    std::string archive;
    std::string out;

    Run() {
        root = fuzzsupport::PrivateRoot();
        sources = root + "/src";
        archive = root + "/archive.zip";
        out = root + "/out";
        fuzzsupport::MakeFolder(sources);
        fuzzsupport::MakeFolder(out);
        FUZZ_CHECK(chdir(root.c_str()) == 0);
    }
};

Run& TheRun() {
    static Run& run = *new Run();
    return run;
}

struct Member {
    std::wstring name;
    std::vector<std::uint8_t> content;
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ == end_; }
    std::uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

std::vector<Member> Parse(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    std::vector<Member> members;
    while (!in.Empty() && members.size() < kMaxMembers) {
        Member m;
        // Lengths up to 255, and a doubled length to pass the archive's name limit.
        std::size_t nameLength = in.Byte();
        if (nameLength >= 250) {
            nameLength = 255 + (nameLength - 250) * 2;
        }
        for (std::size_t i = 0; i < nameLength && !in.Empty(); ++i) {
            const std::uint8_t b = in.Byte();
            if (b == 0xFF) {
                m.name += static_cast<wchar_t>(0x0100 + in.Byte());
            } else {
                const char c = static_cast<char>(b);
                m.name += platform::AnsiToWide(std::string_view(&c, 1));
            }
        }
        std::size_t contentLength = in.Byte();
        contentLength |= static_cast<std::size_t>(in.Byte()) << 8;
        for (std::size_t i = 0; i < contentLength && !in.Empty(); ++i) {
            m.content.push_back(in.Byte());
        }
        members.push_back(std::move(m));
    }
    return members;
}

// The name as the reader reports it, or false when the archive cannot hold it.
bool ExpectedName(const std::wstring& name, std::wstring& expected) {
    if (name.empty() || name.find(L'\0') != std::wstring::npos) {
        return false;
    }
    std::string narrow = platform::WideToAnsi(name);
    if (narrow.empty() || narrow.size() > kMaxNameBytes) {
        return false;
    }
    for (char& c : narrow) {
        if (c == '\\') {
            c = '/';
        }
    }
    expected = platform::AnsiToWide(narrow);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    Run& run = TheRun();
    const std::vector<Member> members = Parse(data, size);

    std::vector<const Member*> added;
    std::vector<std::wstring> expectedNames;
    {
        zip::ZipWriter writer;
        FUZZ_CHECK(writer.Create(platform::FromNative(run.archive)) == zip::ZipResult::Ok);
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string source = run.sources + "/" + std::to_string(i);
            FUZZ_CHECK(fuzzsupport::WriteBytes(source, members[i].content.data(),
                                               members[i].content.size()));
            std::wstring expected;
            const bool representable = ExpectedName(members[i].name, expected);
            const zip::ZipResult r = writer.AddFile(members[i].name, platform::FromNative(source));
            if (representable) {
                FUZZ_CHECK(r == zip::ZipResult::Ok);
                added.push_back(&members[i]);
                expectedNames.push_back(expected);
            } else {
                FUZZ_CHECK(r == zip::ZipResult::BadArgument);
            }
        }
        FUZZ_CHECK(writer.Close() == zip::ZipResult::Ok);
    }

    zip::ZipReader reader;
    const zip::ZipResult opened = reader.Open(platform::FromNative(run.archive));
    if (added.empty()) {
        // An archive of no members is an end record alone; the reader may refuse it.
        fuzzsupport::EmptyFolder(run.sources);
        return 0;
    }
    FUZZ_CHECK(opened == zip::ZipResult::Ok);
    const std::string output = run.out + "/member";
    for (std::size_t i = 0; i < added.size(); ++i) {
        zip::ZipItemInfo info;
        FUZZ_CHECK(reader.GetItemInfo(static_cast<int>(i), info) == zip::ZipResult::Ok);
        FUZZ_CHECK(info.name == expectedNames[i]);
        FUZZ_CHECK(info.uncompressedSize == added[i]->content.size());
        FUZZ_CHECK((info.attributes & platform::kAttrFolder) == 0);
        FUZZ_CHECK(reader.ExtractItem(static_cast<int>(i), platform::FromNative(output)) ==
                   zip::ZipResult::Ok);
        std::vector<std::uint8_t> bytes;
        FUZZ_CHECK(fuzzsupport::ReadBytes(output, bytes));
        FUZZ_CHECK(bytes == added[i]->content);
        fuzzsupport::EmptyFolder(run.out);
    }
    zip::ZipItemInfo info;
    FUZZ_CHECK(reader.GetItemInfo(static_cast<int>(added.size()), info) ==
               zip::ZipResult::BadArgument);
    reader.Close();
    fuzzsupport::EmptyFolder(run.sources);
    return 0;
}
