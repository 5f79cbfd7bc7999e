// Hostile and unusual documents and destinations, each run through the engine (the batch
// run as the desktop program drives it) and through the built ordwyn-repair program. For
// each: the exact log, what is stored, and that nothing else changed (see the fixture).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine_pipeline/sample_document.h"
#include "tests/robustness/expected_log.h"
#include "tests/robustness/robustness_fixture.h"
#include "tests/support/zip_builder.h"

namespace robustness {
namespace {

using testsupport::Bytes;

// Converts the narrow path to the platform's wide form before writing; every caller here ignores
// the returned success flag.
bool Write(const std::string& path, const Bytes& bytes) {
    return testsupport::WriteFileBytes(W(path), bytes);
}

// Member names of the sample document, in the order ExpectedEntries lists them; callers sort them
// before comparing.
std::vector<std::string> SampleNames() {
    std::vector<std::string> names;
    for (const auto& e : sampledoc::ExpectedEntries()) {
        names.push_back(e.name);
    }
    return names;
}

// Takes its argument by value so it can sort and return a copy without touching the caller's list.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The sample document with more members put in front of its own.
Bytes SampleWith(const std::vector<testsupport::Member>& extra) {
    // The extra members come first, so in the built archive they precede every member of the
    // sample document.
    std::vector<testsupport::Member> members = extra;
    for (const auto& m : sampledoc::Members()) {
        members.push_back(m);
    }
    return testsupport::BuildArchive(members).bytes;
}

// A member whose data is the bytes of the given text, built through the same helper the sample
// document uses.
testsupport::Member Stored(const std::string& name, const std::string& data) {
    return sampledoc::MakeMember(name, testsupport::ToBytes(data), 0);
}

// One row of the parameterised table; each of the three callbacks is called fresh by each run, so
// a case holds no state between runs.
struct HostileCase {
    const char* label;
    // Makes the listed documents; an empty list skips the case (GTEST_SKIP).
    std::function<std::vector<std::string>(RobustnessTest&, const std::string& root)> make;
    // Where the repaired documents go, relative to the test's root.
    std::string destination;
    // The engine lines of each listed document.
    std::function<std::vector<std::vector<std::string>>()> lines;
    // What the destination holds afterwards, new files only: name -> member names (sorted).
    std::function<std::map<std::string, std::vector<std::string>>()> stored;
};

// Lets gtest print a case by its label when a parameterised test fails.
std::ostream& operator<<(std::ostream& out, const HostileCase& c) {
    return out << c.label;
}

class HostileInputTest : public RobustnessTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Compares one run with the case. Program runs also expect a final finished line, exit status
    // 0 only when every listed document was stored (else 1), and an empty stderr. For engine runs,
    // the stored count must equal the number of expected new files.
    void Expect(const Outcome& outcome, const std::vector<std::string>& files,
                const std::string& dest, bool program) {
        const HostileCase& c = GetParam();
        const auto lines = c.lines();
        const auto stored = c.stored();
        std::string expected = ExpectedLog(files, lines, dest);
        if (program) {
            expected +=
                FinishedLine(static_cast<int>(stored.size()), static_cast<int>(files.size()), dest);
            const bool all = stored.size() == files.size();
            EXPECT_EQ(outcome.status, all ? 0 : 1) << outcome.err;
            EXPECT_EQ(outcome.err, "");
        }
        EXPECT_EQ(outcome.log, expected);
        // For program runs this compares the value with itself; the count there is checked through
        // the finished line and exit status instead.
        EXPECT_EQ(outcome.stored, program ? outcome.stored : static_cast<int>(stored.size()));

        std::map<std::string, std::vector<std::string>> found;
        // Only entries absent from the snapshot taken before the run are collected, so files the
        // destination already held never count as stored.
        for (const auto& [relative, stamp] : TakeSnapshot(dest)) {
            if (!relative.empty() && destBefore_.count(relative) == 0) {
                const auto names = MemberNames(dest + relative);
                // An archive whose members cannot be listed is recorded under the name "<bad>", so
                // the mismatch shows up in the map comparison.
                found[relative] = names ? Sorted(*names) : std::vector<std::string>{"<bad>"};
            }
        }
        EXPECT_EQ(found, stored);
    }

    Snapshot destBefore_;
};

// Runs the same inputs first through the engine, then through the program, and applies the same
// expectations to both.
TEST_P(HostileInputTest, EngineAndProgram) {
    const HostileCase& c = GetParam();
    // The case writes its documents under the test's root and returns their paths; an empty list
    // means the file system could not hold the case.
    const std::vector<std::string> files = c.make(*this, Root());
    if (files.empty()) {
        GTEST_SKIP() << "the file system cannot hold this case";
    }
    const std::string dest = Root() + "/" + c.destination;
    // Taken before either run; Expect uses it to tell new files apart, and RemoveNewFiles uses it
    // to reset the destination between the runs.
    destBefore_ = TakeSnapshot(dest);
    {
        SCOPED_TRACE("engine");
        Expect(RunEngine(files, dest), files, dest, false);
    }
    // Without this, the program run would find REC_ names already present and store under "(1)"
    // names, as DestinationHoldsTheOutputNameAlready expects.
    RemoveNewFiles(dest, destBefore_);
    {
        SCOPED_TRACE("ordwyn-repair");
        // The destination goes after "-d", and the documents follow in the same order the engine
        // was given them.
        std::vector<std::string> args = {"-d", dest};
        args.insert(args.end(), files.begin(), files.end());
        Expect(RunProgram(args, files, dest), files, dest, true);
    }
}

const std::string kLossNothing = "Recovered with losses : no part of the document was found";

// Expected lines for a single document stored whole under the given name.
std::vector<std::vector<std::string>> StoredAs(const std::string& name) {
    return {Made({"Repaired file name : {DEST}" + name})};
}

// Nothing of the document was found: the log says so and nothing is stored.
std::vector<std::vector<std::string>> NothingSalvaged() {
    return {Made({kLossNothing})};
}

// Builds the whole table once, at instantiation; every case writes its inputs under In/, and every
// case except DestinationIsTheSourcesFolder stores into Out/.
std::vector<HostileCase> Cases() {
    std::vector<HostileCase> cases;
    // Short files: nothing, a bare signature, an end record, a header without its name.
    for (const auto& [label, bytes] : std::vector<std::pair<const char*, Bytes>>{
             {"Empty", {}},
             {"FourBytes", {'P', 'K', 3, 4}},
             {"TwentyTwoBytes",
              [] {
                  Bytes b;
                  testsupport::AppendEndRecord(b, testsupport::EndRecord{});
                  return b;
              }()},
             {"ThirtyOneBytes",
              [] {
                  Bytes b;
                  testsupport::LocalHeader h;
                  h.name = "a";
                  testsupport::AppendLocalHeader(b, h);
                  return b;
              }()},
             {"NoZipAtAll", testsupport::ToBytes(std::string(5000, 'x') + "PK no header")}}) {
        cases.push_back({label,
                         [bytes = bytes](RobustnessTest& t, const std::string&) {
                             Write(t.In("Short.odt"), bytes);
                             return std::vector<std::string>{t.In("Short.odt")};
                         },
                         "Out/", [] { return NothingSalvaged(); },
                         [] { return std::map<std::string, std::vector<std::string>>{}; }});
    }
    cases.back().label = "NoZipAtAll";

    cases.push_back({"FolderAsDocument",
                     [](RobustnessTest& t, const std::string&) {
                         // A folder named like a document is expected to fail at opening, and
                         // nothing is stored.
                         mkdir(t.In("Folder.odt").c_str(), 0755);
                         return std::vector<std::string>{t.In("Folder.odt")};
                     },
                     "Out/", [] { return std::vector<std::vector<std::string>>{kOpenFails}; },
                     [] { return std::map<std::string, std::vector<std::string>>{}; }});
    cases.push_back({"FifoAsDocument",
                     [](RobustnessTest& t, const std::string&) {
                         // A FIFO named like a document is expected to give the same open-failure
                         // lines as the folder.
                         mkfifo(t.In("Pipe.odt").c_str(), 0644);
                         return std::vector<std::string>{t.In("Pipe.odt")};
                     },
                     "Out/", [] { return std::vector<std::vector<std::string>>{kOpenFails}; },
                     [] { return std::map<std::string, std::vector<std::string>>{}; }});
    cases.push_back({"LinkAsDocument",
                     [](RobustnessTest& t, const std::string& root) {
                         mkdir((root + "/Elsewhere").c_str(), 0755);
                         Write(root + "/Elsewhere/Real.odt", sampledoc::Bytes());
                         // The link is relative to In/, so it resolves to root/Elsewhere/Real.odt.
                         // The output takes the link's name, and the fixture checks that the
                         // target's stamp is unchanged.
                         symlink("../Elsewhere/Real.odt", t.In("Linked.odt").c_str());
                         return std::vector<std::string>{t.In("Linked.odt")};
                     },
                     "Out/", [] { return StoredAs("REC_Linked.odt"); },
                     [] {
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_Linked.odt", Sorted(SampleNames())}};
                     }});
    cases.push_back({"SparseTwoGiBWithDocumentAtItsEnd",
                     [](RobustnessTest& t, const std::string&) {
                         const std::string path = t.In("Sparse.odt");
                         const Bytes doc = sampledoc::Bytes();
                         // 2 << 30 puts the document at byte 2147483648, so reading it needs
                         // offsets past the 32-bit signed range.
                         const off_t start = off_t{2} << 30;
                         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                         struct stat st {};
                         const bool written = fd >= 0 && ftruncate(fd, start) == 0 &&
                                              pwrite(fd, doc.data(), doc.size(), start) ==
                                                  static_cast<ssize_t>(doc.size()) &&
                                              fstat(fd, &st) == 0;
                         if (fd >= 0) {
                             close(fd);
                         }
                         // Kept sparse only when far fewer blocks than bytes are in use.
                         if (!written || st.st_blocks * 512 > (off_t{64} << 20)) {
                             // A file system that filled the gap with real blocks (more than 64 <<
                             // 20 = 67108864 bytes) gets its file removed, and the case is
                             // skipped.
                             unlink(path.c_str());
                             return std::vector<std::string>{};
                         }
                         return std::vector<std::string>{path};
                     },
                     "Out/", [] { return StoredAs("REC_Sparse.odt"); },
                     [] {
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_Sparse.odt", Sorted(SampleNames())}};
                     }});
    cases.push_back({"ThousandsOfTinyMembers",
                     [](RobustnessTest& t, const std::string&) {
                         std::vector<testsupport::Member> extra;
                         for (int i = 0; i < 3000; ++i) {
                             // Adds 3000 one-byte members, t/0 to t/2999, ahead of the sample's
                             // own; all are expected back, so the stored file holds 3000 more
                             // names than the sample.
                             extra.push_back(Stored("t/" + std::to_string(i), "m"));
                         }
                         Write(t.In("Many.odt"), SampleWith(extra));
                         return std::vector<std::string>{t.In("Many.odt")};
                     },
                     "Out/", [] { return StoredAs("REC_Many.odt"); },
                     [] {
                         std::vector<std::string> names = SampleNames();
                         for (int i = 0; i < 3000; ++i) {
                             names.push_back("t/" + std::to_string(i));
                         }
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_Many.odt", Sorted(names)}};
                     }});
    cases.push_back(
        {"HostileMemberNames",
         [](RobustnessTest& t, const std::string&) {
             std::string high;
             for (int b = 0x80; b <= 0xFF; ++b) {
                 high += static_cast<char>(b);
             }
             // The first four names climb out with "../" or start at "/". The "c" name is 251 + 4
             // = 255 bytes and is kept; the "f" name is 256 bytes. The "Pictures/" + "d" name has
             // a 255-byte last component but 264 bytes in all, and the "e" name is 4000 bytes. The
             // two high names split bytes 0x80 to 0xFF into 64 bytes each.
             Write(t.In("Names.odt"),
                   SampleWith({Stored("../escape.xml", "up"),
                               Stored("../../../../../../../../../../../.." + kEscapeTarget, "up"),
                               Stored("Pictures/../../escape.xml", "up"),
                               Stored("/absolute.xml", "abs"),
                               Stored(std::string(251, 'c') + ".png", "a component of 255 bytes"),
                               Stored(std::string(252, 'f') + ".png", "a component of 256 bytes"),
                               Stored("Pictures/" + std::string(251, 'd') + ".png", "component"),
                               Stored(std::string(3996, 'e') + ".png", "4000 bytes"),
                               Stored("Pictures/" + high.substr(0, 64) + ".png", "high 1"),
                               Stored("Pictures/" + high.substr(64) + ".png", "high 2")}));
             return std::vector<std::string>{t.In("Names.odt")};
         },
         "Out/",
         [] {
             // Every member found and left out is named; a long name by its two ends.
             const std::string more = "\xE2\x80\xA6";
             // The log names the left-out members in archive order. A long name shows its first 48
             // and last 24 bytes: for the "f" name, 48 f, the marker, then 20 f and ".png"; for
             // "Pictures/" + d, the prefix plus 39 d make the 48.
             const std::string outside = " left out: its name leads outside the document";
             const std::string tooLong = " left out: its name is too long";
             return std::vector<std::vector<std::string>>{
                 Made({"Recovered with losses : ../escape.xml" + outside +
                           ", ../../../../../../../../../../../.." + kEscapeTarget + outside +
                           ", Pictures/../../escape.xml" + outside + ", /absolute.xml" + outside +
                           ", " + std::string(48, 'f') + more + std::string(20, 'f') + ".png" +
                           tooLong + ", Pictures/" + std::string(39, 'd') + more +
                           std::string(20, 'd') + ".png" + tooLong + ", " + std::string(48, 'e') +
                           more + std::string(20, 'e') + ".png" + tooLong,
                       "Repaired file name : {DEST}REC_Names.odt"})};
         },
         [] {
             // Rebuilds the same 128 high bytes as the writer. Only the 255-byte name and both
             // high-byte names join the sample's members; everything the log names as left out is
             // absent.
             std::string high;
             for (int b = 0x80; b <= 0xFF; ++b) {
                 high += static_cast<char>(b);
             }
             std::vector<std::string> names = SampleNames();
             names.push_back(std::string(251, 'c') + ".png");
             names.push_back("Pictures/" + high.substr(0, 64) + ".png");
             names.push_back("Pictures/" + high.substr(64) + ".png");
             return std::map<std::string, std::vector<std::string>>{
                 {"REC_Names.odt", Sorted(names)}};
         }});
    cases.push_back({"ReadOnlySource",
                     [](RobustnessTest& t, const std::string&) {
                         Write(t.In("Locked.odt"), sampledoc::Bytes());
                         // With the source at mode 0444, the run must succeed while only reading
                         // it; the fixture checks that its mode and times stay unchanged.
                         chmod(t.In("Locked.odt").c_str(), 0444);
                         return std::vector<std::string>{t.In("Locked.odt")};
                     },
                     "Out/", [] { return StoredAs("REC_Locked.odt"); },
                     [] {
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_Locked.odt", Sorted(SampleNames())}};
                     }});
    cases.push_back({"DestinationIsTheSourcesFolder",
                     [](RobustnessTest& t, const std::string&) {
                         // The destination is the source's own folder, so REC_A.odt lands next to
                         // A.odt, and the fixture's destination checks cover In/.
                         Write(t.In("A.odt"), sampledoc::Bytes());
                         return std::vector<std::string>{t.In("A.odt")};
                     },
                     "In/", [] { return StoredAs("REC_A.odt"); },
                     [] {
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_A.odt", Sorted(SampleNames())}};
                     }});
    cases.push_back({"SameFileListedTwice",
                     [](RobustnessTest& t, const std::string&) {
                         Write(t.In("A.odt"), sampledoc::Bytes());
                         // The second listing finds REC_A.odt already made by the first, so it is
                         // expected under REC_A(1).ODT, and both hold every sample member.
                         return std::vector<std::string>{t.In("A.odt"), t.In("A.odt")};
                     },
                     "Out/",
                     [] {
                         return std::vector<std::vector<std::string>>{
                             Made({"Repaired file name : {DEST}REC_A.odt"}),
                             Made({"Repaired file name : {DEST}REC_A(1).ODT"})};
                     },
                     [] {
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_A.odt", Sorted(SampleNames())},
                             {"REC_A(1).ODT", Sorted(SampleNames())}};
                     }});
    cases.push_back({"DestinationHoldsTheOutputNameAlready",
                     [](RobustnessTest& t, const std::string& root) {
                         Write(t.In("A.odt"), sampledoc::Bytes());
                         // A read-only file of the user already holds the output name. The fixture
                         // checks it is left as it was, and Expect ignores it because it was there
                         // before the run.
                         Write(root + "/Out/REC_A.odt", testsupport::ToBytes("the user's file"));
                         chmod((root + "/Out/REC_A.odt").c_str(), 0444);
                         return std::vector<std::string>{t.In("A.odt")};
                     },
                     "Out/", [] { return StoredAs("REC_A(1).ODT"); },
                     [] {
                         return std::map<std::string, std::vector<std::string>>{
                             {"REC_A(1).ODT", Sorted(SampleNames())}};
                     }});
    return cases;
}

// gtest builds test names from the labels, so each label must be unique and made only of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostileInputTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace robustness
