// Real documents written by many programs, repaired with the built ordwyn-repair, read as their
// originals read. Every original of the shared corpus is repaired undamaged and with its
// central directory cut off; LibreOffice, pandoc, odt2txt and odfpy each convert the original
// and both repaired documents to text, and each of them that reads the original must read the
// repaired documents with the same text. `file` must take every repaired document whose
// original is an OpenDocument text for one: its mimetype leads the package, stored.
//
// A document with a chart, cut inside its manifest (the last member), must come back with its
// live chart: LibreOffice's flat export of the repaired document still holds the embedded
// object and the chart's title, not a picture of it.
//
// Each reader has a test of its own, so that they run side by side; each test makes one run
// of ordwyn-repair and one of its reader (pandoc and odt2txt run once per document, two at a
// time; LibreOffice and odfpy read every document in one process).
//
// A password-protected document made by LibreOffice, its directory cut off, comes back and
// opens with its password (through LibreOffice's Python bridge), and not without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/acceptance/office_programs.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/documents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using acceptance::Quote;
using acceptance::ReadText;
using acceptance::Shell;
using testsupport::Bytes;

const std::string kCorpus = ORDWYN_CORPUS_DIR;
// Debian's odfpy is installed for the system's Python.
const std::string kPython = "/usr/bin/python3";

// Where an undamaged archive's central directory begins, from its end record; npos when the
// file ends otherwise.
std::size_t DirectoryOffset(const Bytes& archive) {
    if (archive.size() < testsupport::endrec::kFixedSize) {
        return std::string::npos;
    }
    const std::size_t end = archive.size() - testsupport::endrec::kFixedSize;
    if (testsupport::Get32(archive, end) != testsupport::kEndRecordSig) {
        return std::string::npos;
    }
    return testsupport::Get32(archive, end + testsupport::endrec::kCentralOffset);
}

// The corpus' originals (*.odt at its top level, without the extension), sorted; the
// documents its projects keep broken lie in wild/ and are not among them.
std::vector<std::string> Originals() {
    std::vector<std::string> names = testsupport::OdtFilesIn(kCorpus);
    for (std::string& name : names) {
        name.resize(name.size() - 4);
    }
    return names;
}

// Whether a program is there to run.
bool Installed(const std::string& command) {
    return Shell("command -v " + Quote(command) + " >/dev/null 2>&1") == 0;
}

// The Python program that reads documents with odfpy: for each document named on its command
// line, the text of its paragraphs and headings, one a line, into <outdir>/<name>.txt; nothing
// for a document odfpy cannot load.
const char kOdfpyReader[] = R"(import os, sys
from odf import teletype, text
from odf.opendocument import load
outdir = sys.argv[1]
for path in sys.argv[2:]:
    name = os.path.splitext(os.path.basename(path))[0]
    try:
        doc = load(path)
        lines = [teletype.extractText(e) for e in doc.getElementsByType(text.P) + doc.getElementsByType(text.H)]
    except Exception as error:
        print(path, ':', repr(error))
        continue
    with open(os.path.join(outdir, name + '.txt'), 'w', encoding='utf-8') as out:
        out.write('\n'.join(lines))
)";

// The readers besides LibreOffice, and how each converts one document ($1) to text ($2). The
// text goes to a scratch name first, so that a reader that fails leaves no text behind.
struct Reader {
    const char* name;
    const char* convert;
};
// pandoc needs about 15 s of processor time for the largest document it reads, and the
// machines that run this are often busy; it takes far longer than any limit on one original
// (ooo33_odf12_part1), which then counts as one it cannot read.
const Reader kShellReaders[] = {
    {"pandoc", "timeout 180 pandoc -f odt -t plain -o \"$2.part\" \"$1\""},
    {"odt2txt", "timeout 180 odt2txt --output=\"$2.part\" \"$1\""},
};

// Repairs every document in <base>/in into <base>/out in one run.
void Repair(const std::string& base) {
    ASSERT_EQ(Shell("mkdir -p " + Quote(base + "/out") + " " + Quote(base + "/tmp") +
                    " && TMPDIR=" + Quote(base + "/tmp") + " " + Quote(ORDWYN_REPAIR_BINARY) +
                    " -d " + Quote(base + "/out") + " " + Quote(base + "/in") + "/*.odt >" +
                    Quote(base + "/repair.log") + " 2>&1"),
              0)
        << ReadText(base + "/repair.log");
}

// The media type an archive's mimetype member gives; empty without one.
std::string PackageType(const std::string& path) {
    const auto entries = sampledoc::ReadEntries(platform::FromNative(path));
    for (const auto& e : entries.value_or(std::vector<sampledoc::Entry>{})) {
        if (e.name == "mimetype") {
            return std::string(e.data.begin(), e.data.end());
        }
    }
    return {};
}

// One test for each reader, so that they run side by side: "soffice" (LibreOffice, which
// also has `file` look at every repaired document), "pandoc", "odt2txt", "odfpy".
class ReaderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReaderTest, RepairedRealDocumentsReadAsTheOriginals) {
    const std::string reader = GetParam();
    const std::vector<std::string> originals = Originals();
    if (originals.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the checkout (" << kCorpus << ")";
    }
    if (reader == "soffice") {
        ASSERT_TRUE(Installed("soffice")) << "LibreOffice (soffice) is not installed";
        ASSERT_TRUE(Installed("file")) << "file is not installed";
    }
    const testsupport::TempDir root;
    const std::string base = platform::ToNative(root.Path());
    ASSERT_TRUE(platform::CreateFolder(platform::FromNative(base + "/in")));

    // Each original as it is, and cut where its central directory begins.
    for (const std::string& name : originals) {
        const auto bytes =
            testsupport::ReadFileBytes(platform::FromNative(kCorpus + "/" + name + ".odt"));
        ASSERT_TRUE(bytes.has_value()) << name;
        const std::size_t directory = DirectoryOffset(*bytes);
        ASSERT_NE(directory, std::string::npos) << name << " does not end in an end record";
        ASSERT_TRUE(testsupport::WriteFileBytes(platform::FromNative(base + "/in/" + name + ".odt"),
                                                *bytes));
        ASSERT_TRUE(testsupport::WriteFileBytes(
            platform::FromNative(base + "/in/" + name + "-cut.odt"),
            Bytes(bytes->begin(), bytes->begin() + static_cast<long>(directory))));
    }
    ASSERT_NO_FATAL_FAILURE(Repair(base));

    // Every original and every repaired document, read by every reader. The cut originals
    // are no documents; nobody reads them. A repair of the cut copy that came out byte for
    // byte as the repair of the whole one is read once.
    std::string documents;
    std::map<std::string, std::string> readAs;
    std::map<std::string, std::string> copiesOf;  // each original's repairs to read
    for (const std::string& name : originals) {
        documents += " " + Quote(base + "/in/" + name + ".odt");
        for (const std::string& copy : {"REC_" + name, "REC_" + name + "-cut"}) {
            const std::string path = base + "/out/" + copy + ".odt";
            const auto bytes = testsupport::ReadFileBytes(platform::FromNative(path));
            ASSERT_TRUE(bytes.has_value()) << copy << " was not stored\n"
                                           << ReadText(base + "/repair.log");
            if (copy != "REC_" + name && bytes == testsupport::ReadFileBytes(platform::FromNative(
                                                      base + "/out/REC_" + name + ".odt"))) {
                readAs[copy] = "REC_" + name;
                continue;
            }
            readAs[copy] = copy;
            documents += " " + Quote(path);
            copiesOf[name] += " " + Quote(path);
        }
    }
    const std::string outdir = base + "/" + reader;
    ASSERT_EQ(Shell("mkdir -p " + Quote(outdir)), 0);
    if (reader == "soffice") {
        // Some 150 documents, two of them books: more time than the usual 300 seconds, within
        // the test's own limit.
        acceptance::ConvertWithLibreOffice(base, "txt:Text (encoded):UTF8", outdir, documents,
                                           outdir + ".log", 780);
    } else if (reader == "odfpy") {
        ASSERT_EQ(Shell(kPython + " -c 'import odf' >/dev/null 2>&1"), 0)
            << "odfpy (python3-odf) is not installed";
        ASSERT_TRUE(testsupport::WriteFileBytes(
            platform::FromNative(base + "/odfpy.py"),
            Bytes(kOdfpyReader, kOdfpyReader + sizeof kOdfpyReader - 1)));
        Shell(kPython + " " + Quote(base + "/odfpy.py") + " " + Quote(outdir) + documents + " >" +
              Quote(outdir + ".log") + " 2>&1");
    } else {
        const auto shellReader = std::find_if(std::begin(kShellReaders), std::end(kShellReaders),
                                              [&](const Reader& r) { return reader == r.name; });
        ASSERT_NE(shellReader, std::end(kShellReaders));
        ASSERT_TRUE(Installed(reader)) << reader << " is not installed";
        // Two at a time: the machines that run this have few cores. What the reader says, and
        // how it ended, go to the log the failures show.
        const std::string script = std::string(shellReader->convert) +
                                   " 2>&1 && mv \"$2.part\" \"$2\" || echo \"$1: exit $?\"";
        const auto convert = [&](const std::string& files) {
            Shell("for f in" + files + "; do b=${f##*/}; printf '%s\\0%s\\0' \"$f\" " +
                  Quote(outdir) + "/\"${b%.odt}.txt\"; done | xargs -0 -n 2 -P 2 sh -c " +
                  Quote(script) + " convert >>" + Quote(outdir + ".log") + " 2>&1");
        };
        // The originals first: the repairs of an original the reader cannot read (in time)
        // are not asked of it.
        std::string originalsToRead;
        for (const std::string& name : originals) {
            originalsToRead += " " + Quote(base + "/in/" + name + ".odt");
        }
        convert(originalsToRead);
        std::string copiesToRead;
        for (const std::string& name : originals) {
            if (platform::IsRegularFile(platform::FromNative(outdir + "/" + name + ".txt"))) {
                copiesToRead += copiesOf[name];
            }
        }
        convert(copiesToRead);
    }

    for (const std::string& name : originals) {
        SCOPED_TRACE(name);
        // An OpenDocument text tells its type by its first bytes; a package without its type
        // member cannot.
        if (reader == "soffice" && PackageType(base + "/in/" + name + ".odt") ==
                                       "application/vnd.oasis.opendocument.text") {
            for (const std::string& copy : {"REC_" + name, "REC_" + name + "-cut"}) {
                EXPECT_EQ(acceptance::FileType(base + "/out/" + copy + ".odt", base + "/file.log"),
                          "OpenDocument Text")
                    << copy;
            }
        }
        const std::string originalText = outdir + "/" + name + ".txt";
        if (!platform::IsRegularFile(platform::FromNative(originalText))) {
            continue;  // a reader that cannot read the original is not asked to read the repair
        }
        const std::string original = ReadText(originalText);
        for (const std::string& copy : {"REC_" + name, "REC_" + name + "-cut"}) {
            const std::string path = outdir + "/" + readAs[copy] + ".txt";
            if (!platform::IsRegularFile(platform::FromNative(path))) {
                ADD_FAILURE() << reader << " reads the original but not " << copy << "\n"
                              << ReadText(outdir + ".log");
                continue;
            }
            EXPECT_EQ(ReadText(path), original) << reader << " reads " << copy << " otherwise";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest,
                         ::testing::Values("soffice", "pandoc", "odt2txt", "odfpy"),
                         [](const auto& info) { return std::string(info.param); });

// Where a member's data lies in an undamaged archive, and its packed size, from its central
// record.
bool FindData(const Bytes& archive, const std::string& member, std::size_t& data,
              std::size_t& packed) {
    using testsupport::Get16;
    using testsupport::Get32;
    namespace c = testsupport::central;
    std::size_t pos = DirectoryOffset(archive);
    while (pos != std::string::npos && pos + c::kFixedSize <= archive.size() &&
           Get32(archive, pos) == testsupport::kCentralRecordSig) {
        const std::size_t nameLength = Get16(archive, pos + c::kNameLength);
        const std::string entry(
            archive.begin() + static_cast<long>(pos + c::kFixedSize),
            archive.begin() + static_cast<long>(pos + c::kFixedSize + nameLength));
        if (entry == member) {
            const std::size_t header = Get32(archive, pos + c::kLocalHeaderOffset);
            data = header + testsupport::local::kFixedSize +
                   Get16(archive, header + testsupport::local::kNameLength) +
                   Get16(archive, header + testsupport::local::kExtraLength);
            packed = Get32(archive, pos + c::kCompressedSize);
            return true;
        }
        pos += c::kFixedSize + nameLength + Get16(archive, pos + c::kExtraLength) +
               Get16(archive, pos + c::kCommentLength);
    }
    return false;
}

TEST(RealDocumentsTest, ChartCutInsideTheManifestComesBackLive) {
    ASSERT_TRUE(Installed("soffice")) << "LibreOffice (soffice) is not installed";
    const testsupport::TempDir root;
    const std::string base = platform::ToNative(root.Path());
    // The chart document as LibreOffice packs it: the manifest last, naming "Object 1/" a
    // chart.
    acceptance::ConvertWithLibreOffice(
        base, "odt", base + "/made", Quote(ORDWYN_TEST_DATA_DIR "/chart.fodt"), base + "/make.log");
    const auto made = testsupport::ReadFileBytes(platform::FromNative(base + "/made/chart.odt"));
    ASSERT_TRUE(made.has_value()) << ReadText(base + "/make.log");
    std::size_t data = 0;
    std::size_t packed = 0;
    ASSERT_TRUE(FindData(*made, "META-INF/manifest.xml", data, packed));
    ASSERT_TRUE(platform::CreateFolder(platform::FromNative(base + "/in")));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        platform::FromNative(base + "/in/chart.odt"),
        Bytes(made->begin(), made->begin() + static_cast<long>(data + packed / 2))));
    ASSERT_NO_FATAL_FAILURE(Repair(base));

    acceptance::ConvertWithLibreOffice(base, "fodt", base + "/flat",
                                       Quote(base + "/out/REC_chart.odt"), base + "/flat.log");
    const std::string flat = ReadText(base + "/flat/REC_chart.fodt");
    ASSERT_FALSE(flat.empty()) << "LibreOffice did not open the repaired document\n"
                               << ReadText(base + "/flat.log");
    EXPECT_NE(flat.find("<draw:object"), std::string::npos) << "the chart is no live object";
    EXPECT_NE(flat.find("Money raised for the footbridge"), std::string::npos)
        << "the chart's title is gone";
    EXPECT_NE(flat.find("We thank everyone who gave"), std::string::npos);
}

// The Python program that drives LibreOffice through UNO, for what its command line cannot do
// with passwords: `save SRC DEST PASSWORD` stores a document protected by the password;
// `read PASSWORD OUTDIR FILE...` opens each file with the password and writes its text to
// <OUTDIR>/<name>.txt, and opens it without one, writing <OUTDIR>/<name>.open.txt if that
// works.
const char kPasswordOffice[] = R"(import os, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue

def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p

base, mode = sys.argv[1:3]
pipe = 'ordwyn%d' % os.getpid()
office = subprocess.Popen(['soffice', '--headless', '--norestore', '--nolockcheck', '--invisible',
                           '-env:UserInstallation=file://' + base + '/profile',
                           '--accept=pipe,name=%s;urp;' % pipe])
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    for _ in range(480):
        try:
            ctx = resolver.resolve('uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe)
            break
        except Exception:
            time.sleep(0.5)
    else:
        sys.exit('LibreOffice did not answer')
    desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)

    def load(path, password):
        args = [prop('Hidden', True)]
        if password is not None:
            args.append(prop('Password', password))
        try:
            return desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), '_blank', 0, tuple(args))
        except Exception as error:
            print(path, ':', repr(error))
            return None

    if mode == 'save':
        src, dest, password = sys.argv[3:6]
        doc = load(src, None)
        doc.storeToURL(uno.systemPathToFileUrl(dest), (prop('FilterName', 'writer8'), prop('Password', password)))
        doc.close(True)
    else:
        password, outdir = sys.argv[3:5]
        for path in sys.argv[5:]:
            name = os.path.splitext(os.path.basename(path))[0]
            for suffix, given in (('.txt', password), ('.open.txt', None)):
                doc = load(path, given)
                if doc is not None:
                    with open(os.path.join(outdir, name + suffix), 'w', encoding='utf-8') as out:
                        out.write(doc.getText().getString())
                    doc.close(True)
    try:
        desktop.terminate()
    except Exception:
        pass
finally:
    try:
        office.wait(60)
    except subprocess.TimeoutExpired:
        office.kill()
)";

// A password-protected document comes back where every encrypted part survived: its parts go
// byte for byte with their encryption data, and LibreOffice opens the repaired document with
// the password, and without it does not.
TEST(RealDocumentsTest, PasswordProtectedDocumentComesBackAndStillNeedsItsPassword) {
    ASSERT_TRUE(Installed("soffice")) << "LibreOffice (soffice) is not installed";
    ASSERT_EQ(Shell(kPython + " -c 'import uno' >/dev/null 2>&1"), 0)
        << "LibreOffice's Python bridge (python3-uno) is not installed";
    const testsupport::TempDir root;
    const std::string base = platform::ToNative(root.Path());
    ASSERT_TRUE(testsupport::WriteFileBytes(
        platform::FromNative(base + "/office.py"),
        Bytes(kPasswordOffice, kPasswordOffice + sizeof kPasswordOffice - 1)));
    const std::string password = "Footbridge 2026";
    const std::string office = "mkdir -p " + Quote(base + "/home") + " && " +
                               acceptance::Offline() + "env HOME=" + Quote(base + "/home") +
                               " TMPDIR=" + Quote(base + "/tmp") + " timeout 300 " + kPython + " " +
                               Quote(base + "/office.py") + " " + Quote(base);
    ASSERT_EQ(Shell("mkdir -p " + Quote(base + "/tmp") + " && " + office + " save " +
                    Quote(ORDWYN_TEST_DATA_DIR "/chart.fodt") + " " + Quote(base + "/locked.odt") +
                    " " + Quote(password) + " >" + Quote(base + "/save.log") + " 2>&1"),
              0)
        << ReadText(base + "/save.log");
    const auto locked = testsupport::ReadFileBytes(platform::FromNative(base + "/locked.odt"));
    ASSERT_TRUE(locked.has_value());
    std::string manifest;
    for (const auto& e : sampledoc::ReadEntries(platform::FromNative(base + "/locked.odt"))
                             .value_or(std::vector<sampledoc::Entry>{})) {
        if (e.name == "META-INF/manifest.xml") {
            manifest.assign(e.data.begin(), e.data.end());
        }
    }
    ASSERT_NE(manifest.find("manifest:encryption-data"), std::string::npos)
        << "the document was stored without encryption";
    const std::size_t directory = DirectoryOffset(*locked);
    ASSERT_NE(directory, std::string::npos);

    // The directory lost: every encrypted part is whole.
    ASSERT_TRUE(platform::CreateFolder(platform::FromNative(base + "/in")));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        platform::FromNative(base + "/in/locked-cut.odt"),
        Bytes(locked->begin(), locked->begin() + static_cast<long>(directory))));
    ASSERT_NO_FATAL_FAILURE(Repair(base));

    ASSERT_EQ(Shell("mkdir -p " + Quote(base + "/text") + " && " + office + " read " +
                    Quote(password) + " " + Quote(base + "/text") + " " + Quote(base + "/out") +
                    "/*.odt >" + Quote(base + "/read.log") + " 2>&1"),
              0)
        << ReadText(base + "/read.log");
    {
        const std::string copy = "REC_locked-cut";
        const std::string text = ReadText(base + "/text/" + copy + ".txt");
        EXPECT_NE(text.find("Footbridge appeal, first quarter"), std::string::npos)
            << "LibreOffice did not open it with the password\n"
            << ReadText(base + "/read.log");
        EXPECT_NE(text.find("We thank everyone who gave"), std::string::npos);
        EXPECT_FALSE(
            platform::IsRegularFile(platform::FromNative(base + "/text/" + copy + ".open.txt")))
            << "it opens without the password";
    }
}

}  // namespace
