// Acceptance with a real office program: damaged copies of documents written by LibreOffice
// are repaired with the built ordwyn-repair, each repaired document must pass `unzip -t`, and
// LibreOffice must open it and find the text of every paragraph in it.
//
// The damage here leaves every member's bytes in place: the directory lost, the end record
// zeroed, garbage in front, cuts that fall inside the directory. Documents cut inside their
// members are a different matter: the member that is cut is lost, and LibreOffice refuses a
// document whose content is cut.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using testsupport::Bytes;

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs a shell command; its exit status, or -1 when it did not end normally.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ReadData(const std::string& name) {
    const auto bytes =
        testsupport::ReadFileBytes(platform::FromNative(ORDWYN_TEST_DATA_DIR "/" + name));
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(Bytes{});
}

std::vector<std::string> Paragraphs(const std::string& fixture) {
    std::istringstream in(ReadText(ORDWYN_TEST_DATA_DIR "/" + fixture + ".paragraphs.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct Damaged {
    std::string label;
    Bytes bytes;
};

// Damaged copies of an intact document, each keeping every member's bytes.
std::vector<Damaged> DamagedCopies(const Bytes& original) {
    const std::size_t end = original.size() - testsupport::endrec::kFixedSize;
    EXPECT_EQ(testsupport::Get32(original, end), testsupport::kEndRecordSig);
    const std::size_t directory =
        testsupport::Get32(original, end + testsupport::endrec::kCentralOffset);

    std::vector<Damaged> copies;
    copies.push_back({"directory-lost", Bytes(original.begin(), original.begin() + directory)});
    Bytes zeroed = original;
    std::fill(zeroed.begin() + end, zeroed.end(), 0);
    copies.push_back({"end-record-zeroed", zeroed});
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>((i * 37 + 11) % 0x4F);  // no 'P', no signature
    }
    garbage.insert(garbage.end(), original.begin(), original.end());
    copies.push_back({"garbage-in-front", garbage});
    const std::size_t middle = directory + (end - directory) / 2;
    copies.push_back({"cut-in-directory", Bytes(original.begin(), original.begin() + middle)});
    copies.push_back({"cut-in-end-record", Bytes(original.begin(), original.end() - 10)});
    return copies;
}

class AcceptanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AcceptanceTest, RepairedDocumentsOpenInLibreOfficeWithEveryParagraph) {
    ASSERT_EQ(Shell("command -v soffice >/dev/null"), 0)
        << "LibreOffice (soffice) is not installed";
    ASSERT_EQ(Shell("command -v unzip >/dev/null"), 0) << "unzip is not installed";

    const std::string fixture = GetParam();
    testsupport::TempDir root;
    const std::string base = platform::ToNative(root.Path());
    for (const char* folder : {"/in", "/out", "/txt", "/tmp", "/home"}) {
        ASSERT_TRUE(platform::CreateFolder(platform::FromNative(base + folder)));
    }

    const auto copies = DamagedCopies(ReadData(fixture + ".odt"));
    std::string inputs;
    for (const auto& copy : copies) {
        const std::string path = base + "/in/" + fixture + "-" + copy.label + ".odt";
        ASSERT_TRUE(testsupport::WriteFileBytes(platform::FromNative(path), copy.bytes));
        inputs += " " + Quote(path);
    }

    // The repair, with a temporary folder of its own.
    ASSERT_EQ(Shell("TMPDIR=" + Quote(base + "/tmp") + " " + Quote(ORDWYN_REPAIR_BINARY) + " -d " +
                    Quote(base + "/out") + inputs + " >" + Quote(base + "/repair.log") + " 2>&1"),
              0)
        << ReadText(base + "/repair.log");

    std::string repaired;
    for (const auto& copy : copies) {
        const std::string path = base + "/out/REC_" + fixture + "-" + copy.label + ".odt";
        ASSERT_TRUE(platform::IsRegularFile(platform::FromNative(path))) << copy.label;
        EXPECT_EQ(Shell("unzip -tq " + Quote(path) + " >" + Quote(base + "/unzip.log") + " 2>&1"),
                  0)
            << copy.label << "\n"
            << ReadText(base + "/unzip.log");
        repaired += " " + Quote(path);
    }

    // LibreOffice with a private profile and home, no first-start wizard, and a time limit.
    const std::string convert = "cd " + Quote(base) + " && HOME=" + Quote(base + "/home") +
                                " TMPDIR=" + Quote(base + "/tmp") +
                                " timeout 300 soffice --headless --norestore --nolockcheck" +
                                " -env:UserInstallation=" + Quote("file://" + base + "/profile") +
                                " --convert-to 'txt:Text (encoded):UTF8' --outdir " +
                                Quote(base + "/txt") + repaired + " >" +
                                Quote(base + "/soffice.log") + " 2>&1";
    ASSERT_EQ(Shell(convert), 0) << ReadText(base + "/soffice.log");

    const auto paragraphs = Paragraphs(fixture);
    ASSERT_FALSE(paragraphs.empty());
    for (const auto& copy : copies) {
        const std::string txtPath = base + "/txt/REC_" + fixture + "-" + copy.label + ".txt";
        ASSERT_TRUE(platform::IsRegularFile(platform::FromNative(txtPath)))
            << "LibreOffice did not open the repaired " << copy.label << " document\n"
            << ReadText(base + "/soffice.log");
        const std::string text = ReadText(txtPath);
        for (const auto& paragraph : paragraphs) {
            EXPECT_NE(text.find(paragraph), std::string::npos)
                << copy.label << ": missing paragraph \"" << paragraph << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AcceptanceTest,
                         ::testing::Values("letter", "report", "pictures"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
