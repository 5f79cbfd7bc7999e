// Completing the salvaged package before it is packed: broken XML parts, lost pictures, a
// lost or broken manifest and mimetype; and the one line that tells the losses.
#include <expat.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/directory_manager.h"
#include "engine/package_parts.h"
#include "engine/package_repair.h"
#include "engine/recovery_report.h"
#include "engine/xml_repair.h"
#include "platform/platform.h"
#include "tests/engine_content/well_formed.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using engine::XmlPartState;

const std::string kContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
    "office:version=\"1.3\"><office:body><office:text>"
    "<draw:frame><draw:image xlink:href=\"Pictures/kept.png\"/></draw:frame>"
    "<draw:frame><draw:image xlink:href=\"Pictures/lost.jpg\"/></draw:frame>"
    "<draw:frame><draw:image xlink:href=\"Pictures/empty.png\"/></draw:frame>"
    "<text:p>Text</text:p></office:text></office:body></office:document-content>";
const std::string kStyles =
    "<office:document-styles><style:background-image xlink:href=\"Pictures/bg.gif\"/>"
    "</office:document-styles>";
const std::string kManifestListingAll =
    "<manifest:manifest>"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"x/y\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\"/>"
    "<manifest:file-entry manifest:full-path=\"styles.xml\"/>"
    "<manifest:file-entry manifest:full-path=\"Pictures/kept.png\"/>"
    "<manifest:file-entry manifest:full-path=\"Pictures/lost.jpg\"/>"
    "<manifest:file-entry manifest:full-path=\"Pictures/empty.png\"/>"
    "<manifest:file-entry manifest:full-path=\"Pictures/bg.gif\"/>"
    "</manifest:manifest>";

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

using contenttest::ParsesCleanly;

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::CreateFolder(folder_)); }

    void Put(const std::string& name, const std::string& text) {
        const std::wstring path = folder_ + testsupport::Native(platform::FromNative(name));
        engine::CDirectoryManager::CreateDirectoryPath(path.substr(0, path.rfind(platform::kSep)));
        ASSERT_TRUE(testsupport::WriteFileBytes(path, {text.begin(), text.end()}));
    }
    std::string Get(const std::string& name) const {
        const auto bytes = testsupport::ReadFileBytes(folder_ + platform::FromNative(name));
        return bytes ? Text(*bytes) : std::string("<none>");
    }
    bool Has(const std::string& name) const {
        return platform::Exists(folder_ + platform::FromNative(name));
    }

    // The content part as the pipeline leaves it, then the rest of the package, with what
    // the salvage learnt of it.
    void Complete(const engine::PackageEvidence& evidence = {}) {
        const engine::SalvagedManifest manifest = engine::ReadSalvagedManifest(folder_, report_);
        engine::XmlPartResult content;
        if (engine::CarriedAsIs(L"content.xml", manifest, evidence)) {
            content.state = XmlPartState::WellFormed;
        } else if (Has("content.xml")) {
            content = engine::CheckXmlPart(folder_ + L"content.xml");
        }
        engine::CompletePackage(folder_, scratch_, content, report_, evidence, manifest);
        EXPECT_FALSE(platform::Exists(scratch_));
    }

    testsupport::TempDir root_;
    std::wstring folder_ = root_.Join(L"ws/");
    std::wstring scratch_ = root_.Join(L"scratch.xml");
    engine::CRecoveryReport report_;
};

TEST_F(PackageTest, WholePackageIsLeftAsItIs) {
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", kContent);
    Put("styles.xml", kStyles);
    Put("Pictures/kept.png", "png");
    Put("Pictures/lost.jpg", "jpg");
    Put("Pictures/empty.png", "");
    Put("Pictures/bg.gif", "gif");
    Put("META-INF/manifest.xml", kManifestListingAll);
    Complete();
    EXPECT_TRUE(report_.Whole());
    EXPECT_EQ(report_.LossesLine(), L"");
    EXPECT_EQ(Get("META-INF/manifest.xml"), kManifestListingAll);
    EXPECT_EQ(Get("styles.xml"), kStyles);
}

// Pictures referred to but lost get the stand-in; present ones, even empty, stay; the
// manifest listed them, so it stays too.
TEST_F(PackageTest, LostPicturesGetTheStandIn) {
    Put("content.xml", kContent);
    Put("styles.xml", kStyles);
    Put("Pictures/kept.png", "png");
    Put("Pictures/empty.png", "");
    Put("META-INF/manifest.xml", kManifestListingAll);
    Complete();
    const std::string standIn = Text(engine::PlaceholderPicture());
    EXPECT_EQ(Get("Pictures/lost.jpg"), standIn);
    EXPECT_EQ(Get("Pictures/bg.gif"), standIn);
    EXPECT_EQ(Get("Pictures/kept.png"), "png");
    EXPECT_EQ(Get("Pictures/empty.png"), "");
    EXPECT_EQ(Get("META-INF/manifest.xml"), kManifestListingAll);
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : 2 pictures missing");
}

// A stand-in that a sound manifest does not list makes the manifest be written anew. Only a
// picture that was in the package gets one (here a local header named it); a reference that
// the sound manifest never listed is one the document always lacked.
TEST_F(PackageTest, StandInMissingFromTheManifestRebuildsIt) {
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", kContent);
    Put("META-INF/manifest.xml", "<manifest:manifest/>");
    engine::PackageEvidence evidence;
    evidence.namesSeen = {L"Pictures/lost.jpg"};
    Complete(evidence);
    const std::string manifest = Get("META-INF/manifest.xml");
    EXPECT_NE(manifest.find("manifest:full-path=\"Pictures/lost.jpg\" "
                            "manifest:media-type=\"image/jpeg\""),
              std::string::npos)
        << manifest;
    EXPECT_FALSE(Has("Pictures/kept.png"));
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : 1 picture missing");
}

TEST_F(PackageTest, LostManifestAndMimetypeAreWrittenAnew) {
    Put("content.xml", "<office:document-content office:version=\"1.2\"/>");
    Put("styles.xml", "<s/>");
    Put("manifest.rdf", "<rdf/>");
    Put("Thumbnails/thumbnail.png", "png");
    Put("Pictures/a b&c.JPEG", "jpeg");
    Put("Configurations2/accelerator/current.xml", "<c/>");
    Put("layout-cache", "x");
    Complete();
    EXPECT_EQ(Get("mimetype"), "application/vnd.oasis.opendocument.text");
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">\n"
        " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n"
        " <manifest:file-entry manifest:full-path=\"Configurations2/accelerator/current.xml\" "
        "manifest:media-type=\"text/xml\"/>\n"
        " <manifest:file-entry manifest:full-path=\"Pictures/a b&amp;c.JPEG\" "
        "manifest:media-type=\"image/jpeg\"/>\n"
        " <manifest:file-entry manifest:full-path=\"Thumbnails/thumbnail.png\" "
        "manifest:media-type=\"image/png\"/>\n"
        " <manifest:file-entry manifest:full-path=\"content.xml\" "
        "manifest:media-type=\"text/xml\"/>\n"
        " <manifest:file-entry manifest:full-path=\"layout-cache\" manifest:media-type=\"\"/>\n"
        " <manifest:file-entry manifest:full-path=\"manifest.rdf\" "
        "manifest:media-type=\"application/rdf+xml\"/>\n"
        " <manifest:file-entry manifest:full-path=\"styles.xml\" "
        "manifest:media-type=\"text/xml\"/>\n"
        "</manifest:manifest>\n";
    EXPECT_EQ(Get("META-INF/manifest.xml"), expected);
    EXPECT_TRUE(ParsesCleanly(expected));
    // The manifest is made whole from the package: no loss to tell.
    EXPECT_TRUE(report_.Whole());
}

// The root entry takes the salvaged mimetype when it is a plausible media type; the manifest
// carries no version when the content gives none.
TEST_F(PackageTest, CutManifestIsWrittenAnewFromTheSalvagedMimetype) {
    Put("mimetype", "application/vnd.oasis.opendocument.text-master");
    Put("content.xml", "<office:document-content/>");
    Put("META-INF/manifest.xml", "<manifest:manifest><manifest:file-en");
    report_.NoteMemberCut(L"META-INF/manifest.xml", 20, 100);
    Complete();
    const std::string manifest = Get("META-INF/manifest.xml");
    EXPECT_NE(manifest.find("<manifest:file-entry manifest:full-path=\"/\" manifest:media-type="
                            "\"application/vnd.oasis.opendocument.text-master\"/>"),
              std::string::npos)
        << manifest;
    EXPECT_EQ(manifest.find("manifest:version"), std::string::npos);
    EXPECT_EQ(Get("mimetype"), "application/vnd.oasis.opendocument.text-master");
    EXPECT_TRUE(report_.Whole());
}

TEST_F(PackageTest, GarbledMimetypeCountsAsLostWhenTheManifestIsRebuilt) {
    Put("mimetype", "appl\x01\xFF<cation");
    Put("content.xml", "<office:document-content/>");
    Complete();
    EXPECT_EQ(Get("mimetype"), "application/vnd.oasis.opendocument.text");
    EXPECT_NE(Get("META-INF/manifest.xml")
                  .find("manifest:media-type=\"application/vnd.oasis.opendocument.text\""),
              std::string::npos);
}

// Other XML parts are checked where they lie: completed when broken, dropped when nothing of
// them is left.
TEST_F(PackageTest, BrokenPartsAreCompletedOrDropped) {
    Put("content.xml", "<office:document-content/>");
    const std::string styles = "<office:document-styles><style:style>";
    Put("styles.xml", styles + "<style:prop");
    Put("meta.xml", "");
    Put("settings.xml", "\x01garbage");
    Put("Object 1/content.xml", "<a><b>x");
    Put("META-INF/manifest.xml",
        "<manifest:manifest>"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"x/y\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\"/>"
        "<manifest:file-entry manifest:full-path=\"styles.xml\"/>"
        "<manifest:file-entry manifest:full-path=\"meta.xml\"/>"
        "<manifest:file-entry manifest:full-path=\"settings.xml\"/>"
        "<manifest:file-entry manifest:full-path=\"Object 1/\"/>"
        "<manifest:file-entry manifest:full-path=\"Object 1/content.xml\"/>"
        "</manifest:manifest>");
    Complete();
    EXPECT_EQ(Get("styles.xml"), styles + "</style:style></office:document-styles>");
    EXPECT_EQ(Get("Object 1/content.xml"), "<a><b>x</b></a>");
    EXPECT_FALSE(Has("meta.xml"));
    EXPECT_FALSE(Has("settings.xml"));
    EXPECT_EQ(report_.LossesLine(),
              L"Recovered with losses : Object 1/content.xml cut at 99%, meta.xml missing, "
              L"settings.xml missing, styles.xml cut at 77%");
}

// A bad byte in a part whose surroundings are sound is stepped over where the part lies, and
// told; one in a part that came out of a damaged stream is where the part ends.
TEST_F(PackageTest, DamagedSpotInAPartIsSteppedOverUnlessItsStreamWasDamaged) {
    const std::string head = "<office:document-meta><office:meta><dc:title>Ti";
    const std::string tail =
        "tle</dc:title><dc:creator>Ana</dc:creator><meta:generator>X</meta:generator>"
        "</office:meta></office:document-meta>";
    Put("content.xml", "<office:document-content/>");
    Put("meta.xml", head + "\xFF" + tail);
    Complete();
    EXPECT_EQ(Get("meta.xml"), head + "\xEF\xBF\xBD" + tail);
    EXPECT_EQ(report_.LossesLine(),
              L"Recovered with losses : meta.xml: 1 damaged spot repaired at " +
                  std::to_wstring(head.size() * 100 / (head.size() + 1 + tail.size())) + L"%");

    engine::CRecoveryReport damaged;
    damaged.NoteStreamUnverified(L"meta.xml");
    Put("meta.xml", head + "\xFF" + tail);
    engine::CompletePackage(folder_, scratch_, engine::CheckXmlPart(folder_ + L"content.xml"),
                            damaged);
    EXPECT_EQ(Get("meta.xml"), head + "</dc:title></office:meta></office:document-meta>");
    EXPECT_EQ(damaged.LossesLine().find(L"meta.xml cut at "), 24u) << damaged.LossesLine();
}

// What a sound manifest lists but the salvage did not find is named, though nothing else
// tells of it (its local header was destroyed with the directory); the manifest stays.
TEST_F(PackageTest, ListedPartsThatWereNotSalvagedAreReported) {
    const std::string manifest =
        "<manifest:manifest>"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"x/y\"/>"
        "<manifest:file-entry manifest:full-path=\"Configurations2/\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\"/>"
        "<manifest:file-entry manifest:full-path=\"settings.xml\"/>"
        "<manifest:file-entry manifest:full-path=\"Thumbnails/thumbnail.png\"/>"
        "</manifest:manifest>";
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", "<office:document-content/>");
    Put("META-INF/manifest.xml", manifest);
    Complete();
    EXPECT_EQ(report_.LossesLine(),
              L"Recovered with losses : settings.xml missing, Thumbnails/thumbnail.png missing");
    EXPECT_EQ(Get("META-INF/manifest.xml"), manifest);
}

// A file that a sound manifest does not list (a member whose name was hit) would make an
// office program refuse the package: the manifest is written anew to list it.
TEST_F(PackageTest, FileTheManifestDoesNotListRebuildsIt) {
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", kContent);
    Put("styles.xml", kStyles);
    for (const char* picture :
         {"Pictures/kept.png", "Pictures/lost.jpg", "Pictures/empty.png", "Pictures/bg.gif"}) {
        Put(picture, "picture");
    }
    Put("contenu.xml", "<office:document-content/>");
    Put("META-INF/manifest.xml", kManifestListingAll);
    Complete();
    const std::string manifest = Get("META-INF/manifest.xml");
    EXPECT_NE(manifest, kManifestListingAll);
    for (const char* listed : {"\"contenu.xml\"", "\"content.xml\"", "\"Pictures/bg.gif\""}) {
        EXPECT_NE(manifest.find(std::string("manifest:full-path=") + listed), std::string::npos)
            << listed << " in " << manifest;
    }
    EXPECT_TRUE(report_.Whole());
}

TEST_F(PackageTest, LostContentIsReported) {
    Put("styles.xml", kStyles);
    Complete();
    EXPECT_EQ(report_.LossesLine(),
              L"Recovered with losses : content.xml missing, 1 picture missing");
    EXPECT_FALSE(Has("content.xml"));  // an office program opens such a package as empty
}

// ---------------------------------------------------------------------------------------
// What the original held comes back as it was.

const std::string kManifestHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\">\n";
const std::string kRootEntry =
    " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n";
const std::string kChartEntry =
    " <manifest:file-entry manifest:full-path=\"Object 1/\" manifest:version=\"1.3\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.chart\"/>\n";

std::string Entry(const std::string& path, const std::string& type) {
    return " <manifest:file-entry manifest:full-path=\"" + path + "\" manifest:media-type=\"" +
           type + "\"/>\n";
}

std::string ChartContent(const std::string& version) {
    return "<office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "office:version=\"" +
           version +
           "\"><office:automatic-styles/><office:body><office:chart/></office:body>"
           "</office:document-content>";
}

// A manifest cut short is written anew from every entry it still gives whose part is there,
// as it was (the chart's folder entry, versions, declarations), and an entry for each file it
// lacks.
TEST_F(PackageTest, RebuiltManifestKeepsWhatTheSalvagedOneSaid) {
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", "<office:document-content/>");
    Put("styles.xml", "<office:document-styles/>");
    Put("meta.xml", "<office:document-meta/>");
    Put("Object 1/content.xml", ChartContent("1.3"));
    Put("META-INF/manifest.xml",
        kManifestHead + kRootEntry + Entry("Object 1/content.xml", "text/xml") + kChartEntry +
            Entry("Pictures/lost.png", "image/png") + Entry("content.xml", "text/xml") +
            " <manifest:file-entry manifest:full-path=\"styles.x");
    Complete();
    EXPECT_EQ(Get("META-INF/manifest.xml"),
              kManifestHead + kRootEntry + Entry("Object 1/content.xml", "text/xml") + kChartEntry +
                  Entry("content.xml", "text/xml") + Entry("meta.xml", "text/xml") +
                  Entry("styles.xml", "text/xml") + "</manifest:manifest>\n");
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : Pictures/lost.png missing");
}

// Without a manifest, each sub-document's folder gets its entry with the kind of document its
// content.xml holds, which an office program needs to show a live chart or formula.
TEST_F(PackageTest, SubDocumentsGetTheirKindWhenNoManifestSurvives) {
    Put("content.xml", "<office:document-content office:version=\"1.2\"/>");
    Put("Object 1/content.xml", ChartContent("1.2"));
    Put("Object 1/styles.xml", "<office:document-styles/>");
    Put("Object 2/content.xml",
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math>");
    Put("Object 3/content.xml", "<nothing/>");
    Complete();
    const std::string manifest = Get("META-INF/manifest.xml");
    EXPECT_TRUE(ParsesCleanly(manifest)) << manifest;
    EXPECT_NE(manifest.find(" <manifest:file-entry manifest:full-path=\"Object 1/\" "
                            "manifest:version=\"1.2\" "
                            "manifest:media-type=\"application/vnd.oasis.opendocument.chart\"/>\n"
                            " <manifest:file-entry manifest:full-path=\"Object 1/content.xml\""),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("manifest:full-path=\"Object 2/\" "
                            "manifest:media-type=\"application/vnd.oasis.opendocument.formula\""),
              std::string::npos)
        << manifest;
    EXPECT_EQ(manifest.find("\"Object 3/\""), std::string::npos) << manifest;
}

// Parts the manifest marks as encrypted are never read as XML: they go byte for byte, and a
// manifest written anew (for a file it did not list) keeps their encryption data.
TEST_F(PackageTest, EncryptedPartsAreCarriedOverWithTheirEncryptionData) {
    const std::string encryption =
        "<manifest:encryption-data manifest:checksum-type=\"urn:oasis:names:tc:opendocument:"
        "xmlns:manifest:1.0#sha256-1k\" manifest:checksum=\"AAEC\">"
        "<manifest:algorithm manifest:algorithm-name=\"http://www.w3.org/2001/04/"
        "xmlenc#aes256-cbc\" manifest:initialisation-vector=\"BBEC\"/>"
        "<manifest:key-derivation manifest:key-derivation-name=\"PBKDF2\" "
        "manifest:key-size=\"32\" manifest:iteration-count=\"100000\" manifest:salt=\"CCEC\"/>"
        "</manifest:encryption-data>";
    const auto encrypted = [&](const std::string& path) {
        return " <manifest:file-entry manifest:full-path=\"" + path +
               "\" manifest:media-type=\"text/xml\" manifest:size=\"900\">" + encryption +
               "</manifest:file-entry>\n";
    };
    const std::string cipher("\x8F\x01<\xFF\x00garbage&\x9C", 13);
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", cipher);
    Put("styles.xml", cipher);
    Put("Thumbnails/thumbnail.png", "png");
    Put("META-INF/manifest.xml", kManifestHead + kRootEntry + encrypted("content.xml") +
                                     encrypted("styles.xml") + "</manifest:manifest>\n");
    Complete();
    EXPECT_EQ(Get("content.xml"), cipher);
    EXPECT_EQ(Get("styles.xml"), cipher);
    EXPECT_EQ(Get("META-INF/manifest.xml"),
              kManifestHead + kRootEntry + encrypted("content.xml") + encrypted("styles.xml") +
                  Entry("Thumbnails/thumbnail.png", "image/png") + "</manifest:manifest>\n");
    EXPECT_TRUE(report_.Whole()) << report_.LossesLine();
}

// A part whose records say it is empty is carried over empty, never taken for a broken XML
// part; an empty part without such a record still is one.
TEST_F(PackageTest, PartRecordedAsEmptyStays) {
    const std::string manifest = kManifestHead + kRootEntry +
                                 Entry("Configurations2/accelerator/current.xml", "") +
                                 Entry("content.xml", "text/xml") +
                                 Entry("settings.xml", "text/xml") + "</manifest:manifest>\n";
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", "<office:document-content/>");
    Put("Configurations2/accelerator/current.xml", "");
    Put("settings.xml", "");
    Put("META-INF/manifest.xml", manifest);
    engine::PackageEvidence evidence;
    evidence.recordedEmpty = {L"Configurations2/accelerator/current.xml"};
    Complete(evidence);
    EXPECT_EQ(Get("Configurations2/accelerator/current.xml"), "");
    EXPECT_FALSE(Has("settings.xml"));
    EXPECT_EQ(Get("META-INF/manifest.xml"), manifest);
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : settings.xml missing");
}

// When the salvage accounted for every byte of the file, nothing was lost: what the manifest
// lists but the package lacks, and pictures the text names but the package never had, are the
// document's own gaps. Its manifest stays as it is, whatever it lists.
TEST_F(PackageTest, PackageFoundWholeIsLeftAsTheDocumentHadIt) {
    const std::string manifest = kManifestHead + kRootEntry + Entry("content.xml", "text/xml") +
                                 Entry("meta.xml", "text/xml") + "</manifest:manifest>\n";
    Put("mimetype", "application/vnd.oasis.opendocument.text");
    Put("content.xml", kContent);
    Put("settings.xml", "<office:document-settings/>");
    Put("META-INF/manifest.xml", manifest);
    engine::PackageEvidence evidence;
    evidence.accountedFor = true;
    Complete(evidence);
    EXPECT_EQ(Get("META-INF/manifest.xml"), manifest);
    EXPECT_FALSE(Has("Pictures/lost.jpg"));
    EXPECT_TRUE(report_.Whole()) << report_.LossesLine();
}

// Statements of the metadata manifest about a metadata file the package lost are taken out,
// or an office program refuses the document; the rest stays as it was.
TEST_F(PackageTest, MetadataAboutLostMetadataFilesIsPruned) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    const auto about = [](const std::string& part, const std::string& type) {
        return "  <rdf:Description rdf:about=\"" + part +
               "\">\n    <rdf:type rdf:resource=\"http://docs.oasis-open.org/ns/office/1.2/"
               "meta/pkg#" +
               type + "\"/>\n  </rdf:Description>\n";
    };
    const auto hasPart = [](const std::string& part) {
        return "  <rdf:Description rdf:about=\"\">\n    <ns0:hasPart "
               "xmlns:ns0=\"http://docs.oasis-open.org/ns/office/1.2/meta/pkg#\" "
               "rdf:resource=\"" +
               part + "\"/>\n  </rdf:Description>\n";
    };
    const std::string rdf = head + about("content.xml", "ContentFile") +
                            about("meta/kept.rdf", "MetadataFile") +
                            about("./meta/lost.rdf", "MetadataFile") + hasPart("meta/lost.rdf") +
                            hasPart("content.xml") + "</rdf:RDF>\n";
    Put("content.xml", "<office:document-content/>");
    Put("meta/kept.rdf", "<rdf:RDF/>");
    Put("manifest.rdf", rdf);
    Complete();
    EXPECT_EQ(Get("manifest.rdf"), head + about("content.xml", "ContentFile") +
                                       about("meta/kept.rdf", "MetadataFile") +
                                       "  <rdf:Description rdf:about=\"\">\n"
                                       "  </rdf:Description>\n" +
                                       hasPart("content.xml") + "</rdf:RDF>\n");
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : meta/lost.rdf missing");

    // A package that lost nothing keeps its metadata as the document had it.
    Put("manifest.rdf", rdf);
    engine::PackageEvidence whole;
    whole.accountedFor = true;
    report_ = engine::CRecoveryReport();
    Complete(whole);
    EXPECT_EQ(Get("manifest.rdf"), rdf);
}

// The package never lists less or other than it holds: a name that is no UTF-8 is stored
// under its UTF-8 form, one with a control character and one deeper than the walks go are
// left out, and each is told. Windows has neither kind of name: it refuses control
// characters in file names, and a member's name becomes Unicode from the ANSI code page, so
// there only the depth is tried.
TEST_F(PackageTest, NamesNoManifestCanCarryAreReencodedOrLeftOut) {
    std::wstring deep;
    for (int i = 0; i <= engine::kMaxPackageDepth; ++i) {
        deep += L"d/";
    }
    Put("content.xml", "<office:document-content/>");
    const auto put = [&](const std::wstring& name, const std::string& text) {
        const std::wstring path = folder_ + testsupport::Native(name);
        engine::CreateFoldersForPath(path);
        ASSERT_TRUE(testsupport::WriteFileBytes(path, {text.begin(), text.end()}));
    };
    put(deep + L"deep.png", "deep");
#ifdef _WIN32
    Complete();
    EXPECT_FALSE(Has(platform::ToNative(deep)));
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : " + deep + L"deep.png left out");
#else
    put(L"Pictures/a\u0001b.png", "control");
    put(L"Pictures/caf\u00E9.png", "latin");  // byte E9 in the archive: no UTF-8
    Complete();
    EXPECT_FALSE(
        Has("Pictures/a\x01"
            "b.png"));
    EXPECT_EQ(testsupport::ReadFileBytes(folder_ + L"Pictures/caf\u00C3\u00A9.png"),
              std::optional<std::vector<std::uint8_t> >(testsupport::ToBytes("latin")));
    EXPECT_FALSE(Has(platform::ToNative(deep)));
    const std::string manifest = Get("META-INF/manifest.xml");
    EXPECT_NE(manifest.find("\"Pictures/caf\xC3\xA9.png\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("b.png"), std::string::npos) << manifest;
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : " + deep +
                                        L"deep.png left out, Pictures/a\\x01b.png left out, "
                                        L"Pictures/caf\u00E9.png stored with its name in UTF-8");
#endif
}

// A part noted as missing that the package holds after all (another copy of it came out) is
// no loss.
TEST_F(PackageTest, LossesNameOnlyWhatThePackageLacks) {
    Put("content.xml", "<office:document-content/>");
    Put("styles.xml", "<office:document-styles/>");
    report_.NotePartMissing(L"styles.xml");
    report_.NotePartMissing(L"meta.xml");
    Complete();
    EXPECT_EQ(report_.LossesLine(), L"Recovered with losses : meta.xml missing");
}

TEST(PlaceholderPictureTest, IsAValidPng) {
    const std::vector<std::uint8_t>& png = engine::PlaceholderPicture();
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1A\n");
    // Every chunk's checksum holds, and the pixels inflate to the size the header gives.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    std::vector<std::string> types;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> packed;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(at);
        ASSERT_LE(at + 12 + length, png.size());
        types.emplace_back(png.begin() + static_cast<long>(at + 4),
                           png.begin() + static_cast<long>(at + 8));
        EXPECT_EQ(crc32(0, png.data() + at + 4, length + 4), be32(at + 8 + length));
        if (types.back() == "IHDR") {
            width = be32(at + 8);
            height = be32(at + 12);
        } else if (types.back() == "IDAT") {
            packed.insert(packed.end(), png.begin() + static_cast<long>(at + 8),
                          png.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    std::vector<std::uint8_t> pixels((width + 1) * height);
    uLongf size = static_cast<uLongf>(pixels.size());
    EXPECT_EQ(uncompress(pixels.data(), &size, packed.data(), static_cast<uLong>(packed.size())),
              Z_OK);
    EXPECT_EQ(size, (width + 1) * height);
}

TEST(MediaTypeTest, ByExtension) {
    EXPECT_EQ(engine::MediaTypeOf(L"content.xml"), "text/xml");
    EXPECT_EQ(engine::MediaTypeOf(L"manifest.rdf"), "application/rdf+xml");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.PNG"), "image/png");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.jpg"), "image/jpeg");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.jpeg"), "image/jpeg");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.gif"), "image/gif");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.svg"), "image/svg+xml");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.bmp"), "image/bmp");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.tif"), "image/tiff");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.tiff"), "image/tiff");
    EXPECT_EQ(engine::MediaTypeOf(L"Pictures/a.wmf"), "");
    EXPECT_EQ(engine::MediaTypeOf(L"dir.xml/file"), "");
}

// The losses line: what the salvage and the content checks note, told once per part.
struct LossCase {
    const char* label;
    void (*note)(engine::CRecoveryReport&);
    const wchar_t* line;
};

const LossCase kLossCases[] = {
    {"Whole", [](engine::CRecoveryReport&) {}, L""},
    {"XmlCutAgainstTheWholeMember",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberCut(L"content.xml", 5000, 10000);  // half the member survived
         r.NoteXmlCompleted(L"content.xml", 4800, 5000);
     },
     L"Recovered with losses : content.xml cut at 48%"},
    {"XmlCutOfAMemberWithoutSize",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberCut(L"content.xml", 5000, -1);
         r.NoteXmlCompleted(L"content.xml", 4800, 5000);
     },
     L"Recovered with losses : content.xml cut short"},
    {"DamagedMemberCutByTheXmlCheck",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberDamaged(L"styles.xml");
         r.NoteXmlCompleted(L"styles.xml", 300, 1000);
     },
     L"Recovered with losses : styles.xml cut at 30%"},
    {"PartsAndPictures",
     [](engine::CRecoveryReport& r) {
         r.NoteXmlCompleted(L"content.xml", 48, 100);
         r.NotePictureMissing(L"Pictures/a.png");
         r.NotePictureMissing(L"Pictures/b.png");
         r.NotePictureMissing(L"Pictures/a.png");
         r.NotePartMissing(L"meta.xml");
     },
     L"Recovered with losses : content.xml cut at 48%, meta.xml missing, 2 pictures missing"},
    {"RepairedSpot",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberDamaged(L"content.xml");  // a stored part whose checksum failed
         r.NoteXmlRepaired(L"content.xml", {300}, 10000);
     },
     L"Recovered with losses : content.xml: 1 damaged spot repaired at 3%"},
    {"RepairedSpotsThenACut",
     [](engine::CRecoveryReport& r) {
         r.NoteXmlRepaired(L"content.xml", {300, 4000, 4090}, 10000);
         r.NoteXmlCompleted(L"content.xml", 8000, 10000);
         r.NotePictureMissing(L"Pictures/a.png");
     },
     L"Recovered with losses : content.xml: 3 damaged spots repaired at 3% and 40%, "
     L"cut at 80%, 1 picture missing"},
    {"ManyRepairedSpots",
     [](engine::CRecoveryReport& r) {
         r.NoteXmlRepaired(L"styles.xml", {10, 200, 500, 700, 950}, 1000);
     },
     L"Recovered with losses : styles.xml: 5 damaged spots repaired between 1% and 95%"},
    {"RebuiltManifestIsNoLoss",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberCut(L"META-INF/manifest.xml", 10, 100);
         r.NotePartRebuilt(L"META-INF/manifest.xml");
     },
     L""},
    // A member's notes set aside while another copy of it is weighed: the others keep their
    // places and can still be found by name; put back, the member's notes are told once.
    {"NotesTakenAsideAndPutBack",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberCut(L"a.xml", 50, 100);
         r.NoteMemberCut(L"content.xml", 5000, 10000);
         r.NotePartMissing(L"b.xml");
         engine::CRecoveryReport::MemberNotes notes = r.TakeNotes(L"content.xml");
         r.NoteMemberDamaged(L"content.xml");  // the other copy's, dropped when it loses
         r.TakeNotes(L"content.xml");
         r.RestoreNotes(std::move(notes));
         r.NoteXmlCompleted(L"content.xml", 4800, 5000);  // against the whole member
         r.NoteMemberDamaged(L"b.xml");                   // found by name after the others
     },
     L"Recovered with losses : a.xml cut at 50%, b.xml damaged, content.xml cut at 48%"},
    {"EveryNoteTakenAside",
     [](engine::CRecoveryReport& r) {
         r.NoteMemberCut(L"content.xml", 10, 100);
         r.TakeNotes(L"content.xml");
     },
     L""},
    // A part the package holds after all is missing no more; any other note of it stays.
    {"MissingForgottenOnly",
     [](engine::CRecoveryReport& r) {
         r.NotePartMissing(L"Pictures/");
         r.NoteMemberDamaged(L"styles.xml");
         r.ForgetMissing(L"Pictures/");
         r.ForgetMissing(L"styles.xml");
         r.NotePartMissing(L"meta.xml");
     },
     L"Recovered with losses : styles.xml damaged, meta.xml missing"},
};

class LossesLineTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossesLineTest, TellsEachLossOnce) {
    engine::CRecoveryReport report;
    GetParam().note(report);
    EXPECT_EQ(report.LossesLine(), GetParam().line);
    EXPECT_EQ(report.Whole(), std::wstring(GetParam().line).empty());
}

INSTANTIATE_TEST_SUITE_P(Losses, LossesLineTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
