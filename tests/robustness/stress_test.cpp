// The built ordwyn-repair under stress, watched from outside the process: several repairs at
// once in one temporary folder, inputs made to cost as much as possible (each built here),
// and a run ended by SIGTERM or SIGHUP while it stores its copy.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/robustness/robustness_support.h"
#include "tests/support/documents.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::Noise;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The bounds every input must keep, whatever it holds. A sanitizer's build runs several times
// slower and keeps memory of its own (shadow, quarantine): there the time bound is wider and
// the memory bound is left to the ordinary build.
constexpr double kMaxSeconds = kSanitized ? 120.0 : 30.0;
constexpr long kMaxResidentKiB = 512L * 1024;
constexpr std::int64_t kMaxTempBytes = std::int64_t{1} << 30;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Bytes below a folder as the program wrote them, links not followed: each file's length
// rounded up to a 4 KiB page, or what the disk holds where that is less (a sparse file). A
// file system that gives every file a larger unit than that is not measured: a tmpfs with
// huge pages holds each small file in 2 MiB, and a workspace of 1,500 small pictures then
// takes 3 GB there.
// An entry the program removed while the walk went past it has no stat (FTW_NS): it
// counts for nothing.
std::int64_t g_treeBytes = 0;
int AddEntry(const char*, const struct stat* st, int type, struct FTW*) {
    if (type != FTW_F && type != FTW_D && type != FTW_DP) {
        return 0;
    }
    const std::int64_t allocated = static_cast<std::int64_t>(st->st_blocks) * 512;
    const std::int64_t paged = (static_cast<std::int64_t>(st->st_size) + 4095) / 4096 * 4096;
    g_treeBytes += std::min(allocated, paged);
    return 0;
}
std::int64_t TreeBytes(const std::string& root) {
    g_treeBytes = 0;
    nftw(root.c_str(), AddEntry, 16, FTW_PHYS);
    return g_treeBytes;
}

struct Watched {
    int status = -1;  // exit status, or -signal
    std::string out;
    double seconds = 0;
    long peakResidentKiB = 0;
    std::int64_t peakTempBytes = 0;
};

// A started ordwyn-repair: TMPDIR set, standard output (and error) into a file.
struct Started {
    pid_t pid = -1;
    std::string outPath;
};

// `fileSizeLimit`: the process's file size limit (as `ulimit -f` sets it), none when 0.
Started Start(const std::vector<std::string>& args, const std::string& tmpdir,
              const std::string& outPath, const std::string& faults = "", rlim_t fileSizeLimit = 0,
              rlim_t addressSpaceLimit = 0) {
    Started started{-1, outPath};
    std::vector<std::string> all = {ORDWYN_REPAIR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    started.pid = fork();
    if (started.pid == 0) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        if (faults.empty()) {
            unsetenv("ORDWYN_FAULTS");
        } else {
            setenv("ORDWYN_FAULTS", faults.c_str(), 1);
        }
        if (fileSizeLimit != 0) {
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (addressSpaceLimit != 0) {
            const struct rlimit limit = {addressSpaceLimit, addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return started;
}

int StatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

// Runs to the end (ended by force after a minute and a half), watching the temporary
// folder's size every few milliseconds and the process's peak resident memory.
Watched RunWatched(const std::vector<std::string>& args, const std::string& tmpdir,
                   const std::string& outPath) {
    Watched run;
    const auto begin = std::chrono::steady_clock::now();
    const Started started = Start(args, tmpdir, outPath);
    int raw = 0;
    struct rusage usage {};
    while (true) {
        const pid_t done = wait4(started.pid, &raw, WNOHANG, &usage);
        if (done == started.pid) {
            break;
        }
        run.peakTempBytes = std::max(run.peakTempBytes, TreeBytes(tmpdir));
        if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(90)) {
            kill(started.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.status = StatusOf(raw);
    run.peakResidentKiB = usage.ru_maxrss;
    run.out = ReadText(outPath);
    return run;
}

// What `unzip -p` gives for one member of an archive.
std::string MemberText(const std::string& archive, const std::string& member) {
    const std::string command = "unzip -p '" + archive + "' '" + member + "' 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, got);
        }
        pclose(pipe);
    }
    return text;
}

// A small sound document whose text names `marker`, with a picture of `pictureBytes`.
Bytes Document(const std::string& marker, std::size_t pictureBytes, std::uint32_t seed) {
    std::vector<testsupport::Member> members(3);
    members[0].name = "mimetype";
    members[0].data = testsupport::ToBytes("application/vnd.oasis.opendocument.text");
    members[0].method = 0;
    members[1].name = "content.xml";
    members[1].data = testsupport::TextContentXml("<text:p>" + marker + "</text:p>");
    members[2].name = "Pictures/photo.png";
    members[2].data = Noise(pictureBytes, seed);
    members[2].method = 0;
    return testsupport::BuildArchive(members).bytes;
}

class StressTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = platform::ToNative(root_.Path());
        tmp_ = dir_ + "/tmp";
        mkdir(tmp_.c_str(), 0700);
    }

    std::string Folder(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        mkdir(path.c_str(), 0700);
        return path;
    }

    testsupport::TempDir root_;
    std::string dir_;
    std::string tmp_;
};

// Four repairs of different documents at once, in one temporary folder, into one
// destination and into four: every stored copy holds its own document, as the copy made
// alone does, and no workspace is left behind.
TEST_F(StressTest, RepairsAtOnceNeverMeet) {
    constexpr int kRuns = 4;
    const std::string in = Folder("in");
    std::vector<std::string> documents;
    for (int i = 0; i < kRuns; ++i) {
        documents.push_back(in + "/" + std::string(1, static_cast<char>('A' + i)) + ".odt");
        WriteBytes(documents.back(), Document("Document " + std::to_string(i), std::size_t{2} << 20,
                                              static_cast<std::uint32_t>(i + 1)));
    }
    const std::string alone = Folder("alone");
    for (const std::string& document : documents) {
        ASSERT_EQ(RunWatched({"-d", alone, document}, tmp_, dir_ + "/alone.log").status, 0);
    }

    for (const bool oneDestination : {true, false}) {
        SCOPED_TRACE(oneDestination ? "one destination" : "a destination each");
        const std::string together = Folder(oneDestination ? "together" : "apart");
        std::vector<Started> runs;
        std::vector<std::string> destinations;
        for (int i = 0; i < kRuns; ++i) {
            destinations.push_back(oneDestination ? together
                                                  : Folder("apart/" + std::to_string(i)));
            runs.push_back(Start({"-d", destinations.back(), documents[i]}, tmp_,
                                 dir_ + "/run" + std::to_string(i) + ".log"));
        }
        for (int i = 0; i < kRuns; ++i) {
            int raw = 0;
            ASSERT_EQ(waitpid(runs[i].pid, &raw, 0), runs[i].pid);
            EXPECT_EQ(StatusOf(raw), 0) << ReadText(runs[i].outPath);
        }
        for (int i = 0; i < kRuns; ++i) {
            const std::string name = "/REC_" + std::string(1, static_cast<char>('A' + i)) + ".odt";
            const std::string made = destinations[i] + name;
            EXPECT_TRUE(robustness::UnzipTestPasses(made)) << made;
            for (const char* member : {"content.xml", "Pictures/photo.png", "mimetype"}) {
                EXPECT_EQ(MemberText(made, member), MemberText(alone + name, member))
                    << made << " " << member;
            }
            EXPECT_NE(MemberText(made, "content.xml").find("Document " + std::to_string(i)),
                      std::string::npos);
        }
    }
    // Every run took its workspace with it.
    EXPECT_LT(TreeBytes(tmp_), 64 * 1024);
}

// The machine fails the run in each way it can, through the built program: no stored copy
// claims more than it holds, the log blames the machine and not the document, and the exit
// status is never 0 after a loss to the machine.
struct MachineCase {
    const char* name;
    std::string faults;                          // ORDWYN_FAULTS; "{tmp}" stands for TMPDIR
    rlim_t fileSizeLimit;                        // 0: none
    void (*prepare)(const std::string& tmpdir);  // may be null
    const char* logged;
    int status;
};

void OtherUsersFolderFirst(const std::string& tmpdir) {
    // What another user could plant: a link where the user's own folder belongs.
    symlink("/", (tmpdir + "/ordwyn-" + std::to_string(getuid())).c_str());
}

// The temporary folder is a file: no folder can be made in it, by root neither.
void TemporaryFolderIsAFile(const std::string& tmpdir) {
    rmdir(tmpdir.c_str());
    WriteBytes(tmpdir, testsupport::ToBytes("not a folder"));
}

class MachineFaultTest : public StressTest, public ::testing::WithParamInterface<MachineCase> {};

TEST_P(MachineFaultTest, MachineIsBlamedAndNothingClaimsMore) {
    const MachineCase& c = GetParam();
    const std::string in = Folder("in");
    const std::string document = in + "/A.odt";
    WriteBytes(document, Document("text", std::size_t{300} << 10, 3));
    const std::string out = Folder("out");
    if (c.prepare != nullptr) {
        c.prepare(tmp_);
    }
    std::string faults = c.faults;
    if (const auto at = faults.find("{tmp}"); at != std::string::npos) {
        faults.replace(at, 5, tmp_);
    }
    const Started run =
        Start({"-d", out, document}, tmp_, dir_ + "/run.log", faults, c.fileSizeLimit);
    int raw = 0;
    ASSERT_EQ(waitpid(run.pid, &raw, 0), run.pid);
    if (unlink(tmp_.c_str()) == 0) {
        mkdir(tmp_.c_str(), 0700);
    }
    const std::string log = ReadText(run.outPath);
    EXPECT_EQ(StatusOf(raw), c.status) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("no part of the document was found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Opening file Fail.."), std::string::npos) << log;
    // A stored copy is a sound archive, and whatever it lacks the log said.
    const std::string made = out + "/REC_A.odt";
    if (robustness::StampOf(made)) {
        EXPECT_TRUE(robustness::UnzipTestPasses(made));
        EXPECT_NE(log.find("Repaired file name : " + made), std::string::npos) << log;
        if (MemberText(made, "Pictures/photo.png").size() != (std::size_t{300} << 10)) {
            EXPECT_NE(log.find("photo.png"), std::string::npos) << log;
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : robustness::TakeSnapshot(out)) {
        if (!entry.first.empty() && entry.first != "REC_A.odt") {
            left.push_back(entry.first);
        }
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MachineFaultTest,
    ::testing::Values(MachineCase{"DiskFull", "disk-full-after=100000", 0, nullptr,
                                  "the disk is full", 1},
                      MachineCase{"NoMoreFiles", "no-more-files-under={tmp}", 0, nullptr,
                                  "the disk can hold no more files", 1},
                      MachineCase{"FileSizeLimit", "", 100000, nullptr,
                                  "the file would be larger than the system allows", 1},
                      MachineCase{"TemporaryFolderTaken", "", 0, OtherUsersFolderFirst,
                                  "Repaired file name : ", 0},
                      MachineCase{"TemporaryFolderUnusable", "", 0, TemporaryFolderIsAFile,
                                  "Preparing temporary folder Fail.. : ", 1}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

// A raw deflate stream of `total` zero bytes made of one block repeated: each block starts
// afresh (a full flush), so copies of it can follow one another.
Bytes ZeroBomb(std::uint32_t total, std::uint32_t& crc) {
    constexpr std::uint32_t kBlock = 1u << 20;
    const std::vector<unsigned char> zeros(kBlock, 0);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> block(kBlock);
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = kBlock;
    z.next_out = block.data();
    z.avail_out = kBlock;
    deflate(&z, Z_FULL_FLUSH);
    block.resize(kBlock - z.avail_out);
    deflateEnd(&z);
    Bytes stream;
    crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    for (std::uint32_t done = 0; done < total; done += kBlock) {
        stream.insert(stream.end(), block.begin(), block.end());
        crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), kBlock));
    }
    // The last block: empty, fixed codes, final.
    stream.push_back(0x03);
    stream.push_back(0x00);
    return stream;
}

void AppendMember(Bytes& out, const std::string& name, std::uint16_t method, std::uint32_t crc,
                  std::uint32_t size, const Bytes& data, std::uint32_t uncompressed,
                  std::uint16_t flags = 0) {
    testsupport::LocalHeader h;
    h.name = name;
    h.method = method;
    h.flags = flags;
    h.crc = crc;
    h.compressedSize = size;
    h.uncompressedSize = uncompressed;
    testsupport::AppendLocalHeader(out, h);
    testsupport::AppendData(out, data);
}

Bytes SoundStart() {
    Bytes out;
    const Bytes mime = testsupport::ToBytes("application/vnd.oasis.opendocument.text");
    AppendMember(out, "mimetype", 0, testsupport::Crc32(mime),
                 static_cast<std::uint32_t>(mime.size()), mime,
                 static_cast<std::uint32_t>(mime.size()));
    return out;
}

struct HostileCase {
    const char* name;
    Bytes (*make)();
    const char* logged;            // a text the log must show (the loss named)
    const char* unlike = nullptr;  // one it must not
};

// A member that truly inflates to 2 GiB of zeros, from a file of 2 MB.
Bytes Bomb() {
    Bytes out = SoundStart();
    std::uint32_t crc = 0;
    const std::uint32_t total = 2048u << 20;
    const Bytes stream = ZeroBomb(total, crc);
    AppendMember(out, "Pictures/zeros.bin", 8, crc, static_cast<std::uint32_t>(stream.size()),
                 stream, total);
    return out;
}

// The text part itself inflates to 1 GiB of zeros.
Bytes ContentBomb() {
    Bytes out = SoundStart();
    std::uint32_t crc = 0;
    const std::uint32_t total = 1024u << 20;
    const Bytes stream = ZeroBomb(total, crc);
    AppendMember(out, "content.xml", 8, crc, static_cast<std::uint32_t>(stream.size()), stream,
                 total);
    return out;
}

// Nothing but signatures, 8 MB of them: descriptors, and every sixteenth a local header.
Bytes SignatureFlood() {
    Bytes out;
    for (int i = 0; i < (2 << 20); ++i) {
        testsupport::Put32(
            out, i % 16 == 15 ? testsupport::kLocalHeaderSig : testsupport::kDescriptorSig);
    }
    return out;
}

// 120 000 members whose names lead out of the document: each is a loss to name.
Bytes ManyLosses() {
    Bytes out = SoundStart();
    const Bytes data = testsupport::ToBytes("x");
    for (int i = 0; i < 120000; ++i) {
        AppendMember(out, "../" + std::to_string(i), 0, testsupport::Crc32(data), 1, data, 1);
    }
    return out;
}

// 500 000 descriptor signatures in front of 1 500 members that look for theirs.
Bytes ManyDescriptors() {
    Bytes out = SoundStart();
    for (int i = 0; i < 500000; ++i) {
        testsupport::Put32(out, testsupport::kDescriptorSig);
    }
    const Bytes data = testsupport::RawDeflate(testsupport::ToBytes("picture"));
    for (int i = 0; i < 1500; ++i) {
        AppendMember(out, "Pictures/" + std::to_string(i) + ".png", 8, 0, 0, data, 0, 0x0008);
    }
    return out;
}

// 40 000 central directories of one record each, every one found by its end record.
Bytes ManyDirectories() {
    Bytes out = SoundStart();
    for (int i = 0; i < 40000; ++i) {
        testsupport::CentralRecord c;
        c.name = "Pictures/" + std::to_string(i) + ".png";
        c.localHeaderOffset = static_cast<std::uint32_t>(out.size());
        const std::size_t at = testsupport::AppendCentralRecord(out, c);
        testsupport::EndRecord e;
        e.entriesThisDisk = 1;
        e.totalEntries = 1;
        e.centralOffset = static_cast<std::uint32_t>(at);
        e.centralSize = static_cast<std::uint32_t>(out.size() - at);
        testsupport::AppendEndRecord(out, e);
    }
    return out;
}

// A text part of a few KB with 16 bytes overwritten in its middle, whose header claims 1 GB,
// which no deflate stream of its compressed size can make: the recovery must not take the
// claim for the damaged stretch's length, nor the losses line measure the cut by it.
Bytes DamagedTextClaimsAGigabyte() {
    Bytes out = SoundStart();
    std::string body;
    for (int i = 0; i < 400; ++i) {
        body += "<text:p text:style-name=\"P" + std::to_string(i % 7) + "\">Paragraph " +
                std::to_string(i) +
                " of the text, with words enough to give deflate work.</text:p>";
    }
    const Bytes text = testsupport::TextContentXml(body);
    Bytes stream = testsupport::RawDeflate(text);
    std::uint32_t seed = 7;
    for (std::size_t k = 0; k < 16; ++k) {
        seed = seed * 1103515245u + 12345u;
        stream[stream.size() / 2 + k] = static_cast<std::uint8_t>(seed >> 16);
    }
    AppendMember(out, "content.xml", 8, testsupport::Crc32(text),
                 static_cast<std::uint32_t>(stream.size()), stream, 1100000000u);
    return out;
}

class HostileBoundsTest : public StressTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileBoundsTest, EndsInBoundedTimeMemoryAndDisk) {
    const std::string document = Folder("in") + "/hostile.odt";
    WriteBytes(document, GetParam().make());
    const std::string out = Folder("out");
    const Watched run = RunWatched({"-d", out, document}, tmp_, dir_ + "/run.log");
    EXPECT_GE(run.status, 0) << run.out;  // ended by itself, not by a signal
    EXPECT_LT(run.seconds, kMaxSeconds);
    if (!kSanitized) {
        EXPECT_LT(run.peakResidentKiB, kMaxResidentKiB);
    }
    EXPECT_LT(run.peakTempBytes, kMaxTempBytes);
    EXPECT_NE(run.out.find(GetParam().logged), std::string::npos) << run.out.substr(0, 2000);
    if (GetParam().unlike != nullptr) {
        EXPECT_EQ(run.out.find(GetParam().unlike), std::string::npos) << run.out.substr(0, 2000);
    }
    // Whatever was stored is no larger than the temporary folder was allowed to be.
    EXPECT_LT(TreeBytes(out), kMaxTempBytes);
    EXPECT_LT(TreeBytes(tmp_), 64 * 1024);
    std::printf("%s: %.1f s, %ld KiB resident, %lld bytes of temporary files at most\n",
                GetParam().name, run.seconds, run.peakResidentKiB,
                static_cast<long long>(run.peakTempBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileBoundsTest,
    ::testing::Values(HostileCase{"Bomb", Bomb, "zeros.bin"},
                      HostileCase{"ContentBomb", ContentBomb, "content.xml"},
                      HostileCase{"SignatureFlood", SignatureFlood, "Recovered with losses"},
                      HostileCase{"ManyLosses", ManyLosses, "../119999"},
                      HostileCase{"ManyDescriptors", ManyDescriptors, "File Name"},
                      HostileCase{"ManyDirectories", ManyDirectories, "File Name"},
                      // The claim is no measure of what was lost.
                      HostileCase{"DamagedTextClaimsAGigabyte", DamagedTextClaimsAGigabyte,
                                  "content.xml cut at ", "cut at 0%"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Memory runs out during one document (its losses are many, the process's address space is
// small): that document ends with a line that says so, and the next one is repaired.
TEST_F(StressTest, OutOfMemoryEndsOnlyThatDocument) {
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's build reserves more address space than the limit";
    }
    const std::string in = Folder("in");
    WriteBytes(in + "/A.odt", ManyLosses());
    WriteBytes(in + "/B.odt", Document("text", 1000, 5));
    const std::string out = Folder("out");
    const Started run = Start({"-d", out, in + "/A.odt", in + "/B.odt"}, tmp_, dir_ + "/run.log",
                              "", 0, rlim_t{100} << 20);
    int raw = 0;
    ASSERT_EQ(waitpid(run.pid, &raw, 0), run.pid);
    const std::string log = ReadText(run.outPath);
    EXPECT_EQ(StatusOf(raw), 1) << log.substr(0, 3000);
    const std::size_t second = log.find("Processing File 2 of 2");
    ASSERT_NE(second, std::string::npos) << log.substr(0, 3000);
    EXPECT_LT(log.find("ran out of memory"), second);
    EXPECT_NE(log.find("Repaired file name : " + out + "/REC_B.odt", second), std::string::npos);
    EXPECT_TRUE(robustness::UnzipTestPasses(out + "/REC_B.odt"));
    EXPECT_FALSE(robustness::StampOf(out + "/REC_A.odt").has_value());
    EXPECT_LT(TreeBytes(tmp_), 64 * 1024);
}

// SIGTERM or SIGHUP while the copy is stored, once (the run ends after the document) or twice
// (the program ends at once): the destination holds a whole archive or none, never a part of
// one, and the next run clears the workspace a killed run left.
struct KillCase {
    const char* name;
    int signal;
    int signals;  // how many are sent
    int delayMs;  // after the rebuilt document is made
};

class KillTest : public StressTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillTest, DestinationHoldsAWholeArchiveOrNone) {
    const std::string in = Folder("in");
    const std::string document = in + "/Large.odt";
    WriteBytes(document, Document("large", std::size_t{24} << 20, 7));
    const std::string out = Folder("out");
    // The copy is made as across disks, so that there is a copy under way to interrupt.
    const Started run = Start({"-d", out, document}, tmp_, dir_ + "/run.log", "store-copies");
    // Waits for the rebuilt document.
    const auto begin = std::chrono::steady_clock::now();
    while (ReadText(run.outPath).find("Making new file Done..") == std::string::npos &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().delayMs));
    for (int i = 0; i < GetParam().signals; ++i) {
        kill(run.pid, GetParam().signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int raw = 0;
    ASSERT_EQ(waitpid(run.pid, &raw, 0), run.pid);
    const std::string log = ReadText(run.outPath);

    std::vector<std::string> names;
    for (const auto& entry : robustness::TakeSnapshot(out)) {
        if (!entry.first.empty()) {
            names.push_back(entry.first);
        }
    }
    std::printf("signal %d x%d after %d ms: status %d, %zu file(s) stored\n", GetParam().signal,
                GetParam().signals, GetParam().delayMs, StatusOf(raw), names.size());
    ASSERT_LE(names.size(), 1u) << log;
    if (!names.empty()) {
        EXPECT_EQ(names[0], "REC_Large.odt");
        EXPECT_TRUE(robustness::UnzipTestPasses(out + "/" + names[0]));
    }
    if (GetParam().signals == 1) {
        // The run ends after the document, as it would have ended anyway.
        EXPECT_EQ(names.size(), 1u) << log;
        EXPECT_LT(TreeBytes(tmp_), 64 * 1024);
    }
    // The next run clears what a killed one left once no process holds it.
    const std::string small = in + "/Small.odt";
    WriteBytes(small, Document("small", 1000, 8));
    EXPECT_EQ(RunWatched({"-d", Folder("next"), small}, tmp_, dir_ + "/next.log").status, 0);
    EXPECT_LT(TreeBytes(tmp_), 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KillTest,
    ::testing::Values(KillCase{"TermOnce", SIGTERM, 1, 0}, KillCase{"HupOnce", SIGHUP, 1, 0},
                      KillCase{"TermTwice", SIGTERM, 2, 0},
                      KillCase{"TermTwiceLater", SIGTERM, 2, 20},
                      KillCase{"HupTwice", SIGHUP, 2, 5}, KillCase{"IntTwiceLater", SIGINT, 2, 40}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
