// ordwyn-bench: how fast the engine repairs a large document, measured against the floor
// for the same bytes in the same run, and how much memory a repair by ordwyn-repair takes.
//
// For each size it writes a LibreOffice-style document and a damaged copy (central
// directory cut off), then times over several runs, median taken:
//   scan        CRepairEngine::ScanSignatures over the opened damaged copy
//   extraction  CRepairEngine::ExtractFileContent (runs the scan itself)
//   rebuild     CRepairEngine::PackWorkspace of what the extraction left
//   store       the rebuilt document put into the destination folder as RepairDocument
//               puts it (StoreNewFile: moved on the same disk, copied across disks)
//   end to end  CRepairEngine::RepairDocument, engine made and destroyed included
// and the floors for the same bytes, single thread:
//   read        the damaged copy read once in 64 KiB reads
//   inflate     zlib raw inflate of every deflated member
//   deflate     zlib raw deflate at level 8 of every member's inflated data
// and, in the same runs on the same damaged copy, Info-ZIP's zip -FF, which salvages the
// members into a new archive without recompressing them: what a user might use instead.
// Three kinds of document: pictures of random bytes with a tenth of text, pictures shaped
// like JPEG files (a header deflate shrinks, entropy-coded data it does not), and text only.
// The documents are in the page cache: each is read once before anything is timed. The
// workspace goes to a private TMPDIR inside the benchmark folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/make_document.h"
#include "bench/scan_reference.h"
#include "engine/directory_manager.h"
#include "engine/log_sink.h"
#include "engine/repair_engine.h"
#include "engine/workspace.h"
#include "platform/platform.h"

#ifndef ORDWYN_REPAIR_PATH
#define ORDWYN_REPAIR_PATH ""
#endif
#ifndef ORDWYN_BENCH_BUILD_TYPE
#define ORDWYN_BENCH_BUILD_TYPE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "Usage: ordwyn-bench [--dir DIR] [--sizes MB,MB,...] [--1gb] [--kinds LIST] [--runs N]\n"
    "                    [--repair PATH] [--zip PATH] [--keep]\n"
    "Times the repair of generated documents against the floor for the same bytes and\n"
    "against Info-ZIP's zip -FF.\n"
    "\n"
    "  --dir DIR      work in DIR (default: a new folder under $TMPDIR or /tmp)\n"
    "  --sizes LIST   document sizes in MB of 10^6 bytes (default: 20,200)\n"
    "  --1gb          add a 1000 MB document\n"
    "  --kinds LIST   kinds of document, of: random (pictures of random bytes), jpeg\n"
    "                 (pictures shaped like JPEG files), text (text only)\n"
    "                 (default: random,jpeg,text)\n"
    "  --runs N       timed runs per size; the median is shown (default: 5)\n"
    "  --repair PATH  the ordwyn-repair program whose peak memory is measured\n"
    "  --zip PATH     the Info-ZIP zip program timed with -FF (default: zip on the PATH;\n"
    "                 \"none\" leaves it out)\n"
    "  --keep         keep the generated documents\n";

// A time taken both on the wall clock and as processor time of this process. On a machine
// that other work shares, the processor time is what the code itself cost.
struct Span {
    double wall = 0;
    double cpu = 0;
    Span& operator+=(const Span& other) {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

double CpuNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class Stopwatch {
public:
    Stopwatch() : wall_(Clock::now()), cpu_(CpuNow()) {}
    Span Elapsed() const {
        return {std::chrono::duration<double>(Clock::now() - wall_).count(), CpuNow() - cpu_};
    }

private:
    Clock::time_point wall_;
    double cpu_;
};

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Span Median(const std::vector<Span>& v) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Span& span : v) {
        wall.push_back(span.wall);
        cpu.push_back(span.cpu);
    }
    return {Median(wall), Median(cpu)};
}

std::wstring W(const std::string& s) {
    return platform::FromNative(s);
}

class NullLog : public engine::ILogSink {
public:
    void AppendLine(const std::wstring&) override {}
};

void Note(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

bool RemoveTree(const std::string& path) {
    return engine::CDirectoryManager::DeleteDirectoryTree(W(path));
}

// The workspace of the private temporary folder, left as RepairDocument leaves it.
void ClearWorkspace() {
    engine::ClearWorkspace(engine::GetTempFolder());
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Floor: the file read once, front to back, in 64 KiB reads.
Span ReadOnce(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::vector<std::uint8_t> buffer(65536);
    const Stopwatch watch;
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    const Span span = watch.Elapsed();
    ::close(fd);
    return span;
}

struct ZlibFloor {
    Span inflate;
    Span deflate;
    std::uint64_t inflated = 0;
    bool ok = true;
};

// Floor: zlib alone on the members' bytes, single thread. Every deflated member is inflated
// raw, and every member's inflated data (a stored member's bytes as they are) is deflated
// raw at level 8, as the rebuild does. Only the zlib calls are timed; the member data is
// fetched from the page cache between them.
ZlibFloor MeasureZlib(const bench::Document& doc) {
    ZlibFloor floor;
    const int fd = ::open(doc.damagedPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        floor.ok = false;
        return floor;
    }
    z_stream in{};
    z_stream out{};
    if (inflateInit2(&in, -15) != Z_OK ||
        deflateInit2(&out, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ::close(fd);
        floor.ok = false;
        return floor;
    }
    std::vector<std::uint8_t> packed(65536);
    std::vector<std::uint8_t> plain(65536);
    std::vector<std::uint8_t> sink(65536);

    auto deflateSome = [&](std::uint8_t* data, std::size_t n, int flush) {
        out.next_in = data;
        out.avail_in = static_cast<uInt>(n);
        const Stopwatch watch;
        int rc = Z_OK;
        do {
            out.next_out = sink.data();
            out.avail_out = static_cast<uInt>(sink.size());
            rc = deflate(&out, flush);
        } while (out.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END && rc >= 0));
        floor.deflate += watch.Elapsed();
        if (rc < 0 && rc != Z_BUF_ERROR) {
            floor.ok = false;
        }
    };

    for (const bench::MemberRecord& m : doc.members) {
        if (m.dataOffset + m.compressedSize > doc.damagedSize || m.name.ends_with("/")) {
            continue;  // folder entries are not packed
        }
        deflateReset(&out);
        inflateReset(&in);
        std::int64_t position = m.dataOffset;
        std::int64_t left = m.compressedSize;
        bool ended = m.method != 8;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, 65536));
            const ssize_t got = ::pread(fd, packed.data(), want, position);
            if (got <= 0) {
                floor.ok = false;
                break;
            }
            position += got;
            left -= got;
            if (m.method != 8) {
                floor.inflated += static_cast<std::uint64_t>(got);
                deflateSome(packed.data(), static_cast<std::size_t>(got), Z_NO_FLUSH);
                continue;
            }
            in.next_in = packed.data();
            in.avail_in = static_cast<uInt>(got);
            while (in.avail_in > 0 && !ended) {
                in.next_out = plain.data();
                in.avail_out = static_cast<uInt>(plain.size());
                const Stopwatch watch;
                const int rc = inflate(&in, Z_NO_FLUSH);
                floor.inflate += watch.Elapsed();
                if (rc == Z_STREAM_END) {
                    ended = true;
                } else if (rc != Z_OK) {
                    floor.ok = false;
                    break;
                }
                const std::size_t have = plain.size() - in.avail_out;
                floor.inflated += have;
                deflateSome(plain.data(), have, Z_NO_FLUSH);
            }
        }
        // Whatever inflate still holds back comes out before the member is finished.
        while (m.method == 8 && !ended && floor.ok) {
            in.next_out = plain.data();
            in.avail_out = static_cast<uInt>(plain.size());
            const Stopwatch watch;
            const int rc = inflate(&in, Z_NO_FLUSH);
            floor.inflate += watch.Elapsed();
            const std::size_t have = plain.size() - in.avail_out;
            floor.inflated += have;
            deflateSome(plain.data(), have, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (have == 0) {
                floor.ok = false;
            }
        }
        deflateSome(nullptr, 0, Z_FINISH);
    }
    inflateEnd(&in);
    deflateEnd(&out);
    ::close(fd);
    return floor;
}

// Runs ordwyn-repair on the document as its own process and gives back its peak resident
// memory in KiB (-1 when it could not be run or failed).
long PeakRssOfRepair(const std::string& program, const std::string& document,
                     const std::string& destination) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
        }
        ::execl(program.c_str(), "ordwyn-repair", "-d", destination.c_str(), document.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

constexpr std::chrono::seconds kZipLimit{600};

// Runs Info-ZIP's zip -FF on the damaged copy as a process of its own, writing `output`
// (removed first). zip asks whether the archive is a single-disk one when its end record is
// lost; it is answered yes. The wall time and the process's processor time; false when it
// could not be run or failed.
bool RunZipFF(const std::string& program, const std::string& damaged, const std::string& output,
              Span& span) {
    ::unlink(output.c_str());
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        return false;
    }
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return false;
    }
    if (pid == 0) {
        ::dup2(answer[0], STDIN_FILENO);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execl(program.c_str(), "zip", "-FF", damaged.c_str(), "--out", output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(answer[0]);
    const ssize_t written = ::write(answer[1], "y\n", 2);
    ::close(answer[1]);
    // zip asks again, for ever, when its input ends before it is answered: a zip that is
    // still running after kZipLimit is stopped and counts as failed.
    std::mutex mutex;
    std::condition_variable ended;
    bool exited = false;
    bool stopped = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, kZipLimit, [&] { return exited; })) {
            ::kill(pid, SIGKILL);
            stopped = true;
        }
    });
    int status = 0;
    struct rusage usage {};
    const bool waited = ::wait4(pid, &status, 0, &usage) == pid;
    {
        const std::lock_guard lock(mutex);
        exited = true;
    }
    ended.notify_all();
    watchdog.join();
    span.wall = std::chrono::duration<double>(Clock::now() - start).count();
    span.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    struct stat st {};
    const bool made = ::stat(output.c_str(), &st) == 0 && st.st_size > 0;
    ::unlink(output.c_str());
    return written == 2 && waited && !stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           made;
}

// The program of that name on the PATH, or an empty string.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(':', pos);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string candidate = list.substr(pos, end - pos) + "/" + name;
        if (end > pos && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        pos = end + 1;
    }
    return "";
}

struct SizeResult {
    std::int64_t target = 0;
    bench::Document doc;
    std::size_t localHeaders = 0;
    std::size_t descriptors = 0;
    bool scanMatches = false;
    Span referenceScan;
    std::int64_t repairedSize = 0;
    bool repairedEveryRun = true;
    // The rebuild and store measured step by step: stored every run, and the size stored.
    bool storedEveryRun = true;
    std::int64_t stagedSize = 0;
    bool floorsOk = true;
    std::uint64_t inflated = 0;
    std::vector<Span> scan, extraction, rebuild, store, endToEnd, read, inflate, deflate, zipFF;
    bool zipFFEveryRun = true;
    std::vector<long> peakRssKiB;
};

bool Measure(SizeResult& r, const std::string& folder, const std::string& repairProgram,
             const std::string& zipProgram, int runs) {
    const std::string out = folder + "/out";
    const std::wstring outW = W(out) + platform::kSep;
    const std::string damagedName = r.doc.damagedPath.substr(r.doc.damagedPath.rfind('/') + 1);
    const std::string repaired = out + "/REC_" + damagedName;

    // Into the page cache; nothing below reads the disk.
    ReadOnce(r.doc.damagedPath);

    // The engine's scan against the byte-by-byte definition, once, untimed for the table.
    {
        bench::ScanResult reference;
        const Stopwatch watch;
        if (!bench::ReferenceScanFile(r.doc.damagedPath, reference)) {
            Note("cannot read " + r.doc.damagedPath);
            return false;
        }
        r.referenceScan = watch.Elapsed();
        engine::CRepairEngine e;
        if (!e.OpenSource(W(r.doc.damagedPath))) {
            Note("the engine cannot open " + r.doc.damagedPath);
            return false;
        }
        e.ScanSignatures();
        const std::vector<std::int64_t> headers(e.m_localHeaderOffsets.begin(),
                                                e.m_localHeaderOffsets.end());
        const std::vector<std::int64_t> descriptors(e.m_descriptorOffsets.begin(),
                                                    e.m_descriptorOffsets.end());
        r.scanMatches = headers == reference.localHeaders && descriptors == reference.descriptors;
        r.localHeaders = headers.size();
        r.descriptors = descriptors.size();
    }

    for (int run = 0; run < runs; ++run) {
        Note("  run " + std::to_string(run + 1) + " of " + std::to_string(runs));
        r.read.push_back(ReadOnce(r.doc.damagedPath));
        const ZlibFloor z = MeasureZlib(r.doc);
        r.floorsOk = r.floorsOk && z.ok;
        r.inflated = z.inflated;
        r.inflate.push_back(z.inflate);
        r.deflate.push_back(z.deflate);

        {
            engine::CRepairEngine e;
            e.OpenSource(W(r.doc.damagedPath));
            const Stopwatch watch;
            e.ScanSignatures();
            r.scan.push_back(watch.Elapsed());
        }

        ClearWorkspace();
        platform::DeleteFile(W(repaired));
        {
            engine::CRepairEngine e;
            e.OpenSource(W(r.doc.damagedPath));
            // Each engine extracts into a workspace of its own, gone with the engine.
            const std::wstring workspace = e.WorkspacePaths().folder;
            const std::wstring rebuilt = e.WorkspacePaths().rebuilt;
            const Stopwatch extraction;
            e.ExtractFileContent();
            r.extraction.push_back(extraction.Elapsed());

            const Stopwatch rebuild;
            e.PackWorkspace(workspace, rebuilt);
            r.rebuild.push_back(rebuild.Elapsed());

            // As RepairDocument stores it: moved where it can be, copied where it must.
            const Stopwatch store;
            const platform::StoreResult stored =
                platform::StoreNewFile(rebuilt, W(repaired), e.m_file.m_hFile);
            r.store.push_back(store.Elapsed());
            r.storedEveryRun = r.storedEveryRun && stored == platform::StoreResult::Stored;
            r.stagedSize = FileSize(repaired);
        }
        ClearWorkspace();
        platform::DeleteFile(W(repaired));

        // zip -FF and the end to end repair one after the other, first one then the other.
        const auto zipFF = [&] {
            if (!zipProgram.empty()) {
                Span span;
                r.zipFFEveryRun =
                    RunZipFF(zipProgram, r.doc.damagedPath, out + "/zip-FF.zip", span) &&
                    r.zipFFEveryRun;
                r.zipFF.push_back(span);
            }
        };
        if (run % 2 == 0) {
            zipFF();
        }
        {
            NullLog log;
            const Stopwatch watch;
            bool stored = false;
            {
                engine::CRepairEngine e;
                stored = e.RepairDocument(W(r.doc.damagedPath), outW, log);
            }
            r.endToEnd.push_back(watch.Elapsed());
            r.repairedSize = FileSize(repaired);
            r.repairedEveryRun = r.repairedEveryRun && stored && r.repairedSize > 0;
        }
        platform::DeleteFile(W(repaired));
        if (run % 2 == 1) {
            zipFF();
        }

        if (!repairProgram.empty()) {
            r.peakRssKiB.push_back(PeakRssOfRepair(repairProgram, r.doc.damagedPath, out));
            platform::DeleteFile(W(repaired));
        }
    }
    ClearWorkspace();
    return true;
}

std::string Fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// "1,234,567"
std::string Grouped(std::int64_t v) {
    const std::string digits = std::to_string(v);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        grouped += digits[i];
        const std::size_t after = digits.size() - i - 1;
        if (after > 0 && after % 3 == 0 && digits[i] != '-') {
            grouped += ',';
        }
    }
    return grouped;
}

double Mb(std::int64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

std::string Ms(double seconds) {
    const double ms = seconds * 1000;
    return Fixed(ms, ms < 100 ? 1 : 0) + " ms";
}

// "123.4 ms, 1620 MB/s (cpu 120.0 ms)" for `bytes` handled in the time given; the rate is
// that of the wall clock.
std::string TimeCell(const Span& span, std::int64_t bytes) {
    std::string cell = Ms(span.wall);
    if (span.wall > 0 && bytes > 0) {
        cell += ", " + Fixed(Mb(bytes) / span.wall, 0) + " MB/s";
    }
    return cell + " (cpu " + Ms(span.cpu) + ")";
}

std::string FirstLineWith(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            const std::size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "unknown";
}

// The first field of /proc/loadavg: how busy the machine was, for reading the wall times.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first.empty() ? "unknown" : first;
}

std::string MachineLine(const std::string& loadAtStart) {
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const std::string cpu = FirstLineWith("/proc/cpuinfo", "model name");
    const std::string memory = FirstLineWith("/proc/meminfo", "MemTotal");
    struct utsname u {};
    ::uname(&u);
    std::string memoryText = memory;
    const long long kib = std::atoll(memory.c_str());
    if (kib > 0) {
        memoryText = Fixed(static_cast<double>(kib) / (1024.0 * 1024.0), 1) + " GiB";
    }
    return "Machine: " + std::to_string(cores) + " cores (nproc), CPU " + cpu + ", " + memoryText +
           " memory, Linux " + u.release + ", zlib " + zlibVersion() + ", " +
           (ORDWYN_BENCH_BUILD_TYPE[0] ? ORDWYN_BENCH_BUILD_TYPE : "unknown") +
           " build. Load average (1 min) " + loadAtStart + " at the start, " + LoadAverage() +
           " at the end.";
}

Span FloorsSummed(const SizeResult& r) {
    Span sum = Median(r.read);
    sum += Median(r.inflate);
    sum += Median(r.deflate);
    return sum;
}

const char* KindName(bench::DocumentKind kind) {
    switch (kind) {
        case bench::DocumentKind::kRandomPictures:
            return "random";
        case bench::DocumentKind::kJpegPictures:
            return "jpeg";
        case bench::DocumentKind::kTextOnly:
            return "text";
    }
    return "";
}

const char* KindTitle(bench::DocumentKind kind) {
    switch (kind) {
        case bench::DocumentKind::kRandomPictures:
            return "Pictures of random bytes, a tenth of the size in text";
        case bench::DocumentKind::kJpegPictures:
            return "Pictures shaped like JPEG files, a tenth of the size in text";
        case bench::DocumentKind::kTextOnly:
            return "Text only";
    }
    return "";
}

// The table of one kind of document, a column for each size.
void PrintTable(const std::vector<SizeResult>& results, int runs) {
    std::vector<std::vector<std::string>> rows;
    auto row = [&](const std::string& label, auto cell) {
        std::vector<std::string> line{label};
        for (const SizeResult& r : results) {
            line.push_back(cell(r));
        }
        rows.push_back(line);
    };
    auto time = [](const std::vector<Span>& v, std::int64_t bytes) {
        return TimeCell(Median(v), bytes);
    };

    std::vector<std::string> head{"file in page cache, median of " + std::to_string(runs) +
                                  " runs"};
    for (const SizeResult& r : results) {
        head.push_back(Fixed(Mb(r.target), 0) + " MB document");
    }
    rows.push_back(head);
    row("damaged copy (central directory cut off)",
        [](const SizeResult& r) { return Grouped(r.doc.damagedSize) + " bytes"; });
    row("members: pictures / all", [](const SizeResult& r) {
        return std::to_string(r.doc.pictures) + " / " + std::to_string(r.doc.members.size());
    });
    row("content.xml, inflated", [](const SizeResult& r) {
        return Fixed(Mb(static_cast<std::int64_t>(r.doc.contentXmlSize)), 1) + " MB";
    });
    row("scan (ScanSignatures)",
        [&](const SizeResult& r) { return time(r.scan, r.doc.damagedSize); });
    row("scan result = byte-by-byte definition", [](const SizeResult& r) {
        return std::string(r.scanMatches ? "yes" : "NO") + " (" + std::to_string(r.localHeaders) +
               " headers, " + std::to_string(r.descriptors) + " descriptors)";
    });
    row("byte-by-byte scan, for comparison (one run)",
        [](const SizeResult& r) { return TimeCell(r.referenceScan, r.doc.damagedSize); });
    row("extraction (ExtractFileContent, scan included)",
        [&](const SizeResult& r) { return time(r.extraction, r.doc.damagedSize); });
    row("rebuild (PackWorkspace)",
        [&](const SizeResult& r) { return time(r.rebuild, r.doc.damagedSize); });
    row("store (into the destination folder)", [&](const SizeResult& r) {
        return r.storedEveryRun ? time(r.store, r.stagedSize) : std::string("NOT STORED");
    });
    row("end to end (RepairDocument)",
        [&](const SizeResult& r) { return time(r.endToEnd, r.doc.damagedSize); });
    row("floor: read once, 64 KiB reads",
        [&](const SizeResult& r) { return time(r.read, r.doc.damagedSize); });
    row("floor: raw inflate of the deflated members",
        [&](const SizeResult& r) { return time(r.inflate, r.doc.damagedSize); });
    row("floor: raw deflate, level 8, of all inflated data", [&](const SizeResult& r) {
        return time(r.deflate, static_cast<std::int64_t>(r.inflated));
    });
    row("floors summed",
        [](const SizeResult& r) { return TimeCell(FloorsSummed(r), r.doc.damagedSize); });
    row("end to end / floors summed", [](const SizeResult& r) {
        const Span floors = FloorsSummed(r);
        const Span total = Median(r.endToEnd);
        if (floors.wall <= 0 || floors.cpu <= 0) {
            return std::string("-");
        }
        return Fixed(total.wall / floors.wall, 2) + " (cpu " + Fixed(total.cpu / floors.cpu, 2) +
               ")";
    });
    row("zip -FF (Info-ZIP), same damaged copy, same runs", [&](const SizeResult& r) {
        if (r.zipFF.empty()) {
            return std::string("not measured");
        }
        if (!r.zipFFEveryRun) {
            return std::string("zip -FF FAILED");
        }
        return time(r.zipFF, r.doc.damagedSize);
    });
    row("end to end / zip -FF", [](const SizeResult& r) {
        const Span zip = Median(r.zipFF);
        const Span total = Median(r.endToEnd);
        if (r.zipFF.empty() || !r.zipFFEveryRun || zip.wall <= 0 || zip.cpu <= 0) {
            return std::string("-");
        }
        return Fixed(total.wall / zip.wall, 1) + " (cpu " + Fixed(total.cpu / zip.cpu, 1) + ")";
    });
    row("peak RSS of ordwyn-repair (largest of the runs)", [](const SizeResult& r) {
        if (r.peakRssKiB.empty()) {
            return std::string("not measured");
        }
        const long worst = *std::max_element(r.peakRssKiB.begin(), r.peakRssKiB.end());
        if (*std::min_element(r.peakRssKiB.begin(), r.peakRssKiB.end()) < 0) {
            return std::string("repair FAILED");
        }
        return Fixed(static_cast<double>(worst) / 1024.0, 1) + " MiB";
    });
    row("repaired document", [](const SizeResult& r) {
        return r.repairedEveryRun ? Grouped(r.repairedSize) + " bytes" : std::string("NOT STORED");
    });

    std::vector<std::size_t> width(rows.front().size(), 3);
    for (const auto& line : rows) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            width[i] = std::max(width[i], line[i].size());
        }
    }
    auto print = [&](const std::vector<std::string>& line) {
        std::string text = "|";
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Text to the left in the first column, numbers to the right in the others.
            const std::string pad(width[i] - line[i].size(), ' ');
            text += ' ';
            text += i == 0 ? line[i] : pad;
            text += i == 0 ? pad : line[i];
            text += " |";
        }
        std::printf("%s\n", text.c_str());
    };
    print(rows.front());
    std::string rule = "|";
    for (std::size_t i = 0; i < width.size(); ++i) {
        rule += std::string(width[i] + 1, '-') + (i == 0 ? "-" : ":");
        rule += "|";
    }
    std::printf("%s\n", rule.c_str());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        print(rows[i]);
    }
    for (const SizeResult& r : results) {
        if (!r.floorsOk) {
            std::printf("Warning: the zlib floor for the %s MB document hit an error.\n",
                        Fixed(Mb(r.target), 0).c_str());
        }
    }
}

// A table for each kind of document, in the order measured, then what they share.
void PrintTables(const std::vector<SizeResult>& results, int runs, const std::string& loadAtStart) {
    std::vector<bench::DocumentKind> kinds;
    for (const SizeResult& r : results) {
        if (std::find(kinds.begin(), kinds.end(), r.doc.kind) == kinds.end()) {
            kinds.push_back(r.doc.kind);
        }
    }
    for (const bench::DocumentKind kind : kinds) {
        std::vector<SizeResult> same;
        for (const SizeResult& r : results) {
            if (r.doc.kind == kind) {
                same.push_back(r);
            }
        }
        std::printf("%s**%s**\n\n", kind == kinds.front() ? "" : "\n", KindTitle(kind));
        PrintTable(same, runs);
    }
    std::printf(
        "\nMB = 10^6 bytes. Times: wall clock (processor time in brackets: of the benchmark, "
        "of zip\nfor zip -FF). MB/s: the damaged copy's size over the wall time (store: the "
        "repaired\ndocument's, deflate: the inflated data's).\n%s\n",
        MachineLine(loadAtStart).c_str());
}

bool ParseSizes(const std::string& text, std::vector<std::int64_t>& sizes) {
    sizes.clear();
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(pos, end - pos);
        char* stop = nullptr;
        const long long mb = std::strtoll(item.c_str(), &stop, 10);
        if (item.empty() || *stop != '\0' || mb <= 0 || mb > 4000) {
            return false;
        }
        sizes.push_back(mb * 1'000'000);
        pos = end + 1;
    }
    return !sizes.empty();
}

bool ParseKinds(const std::string& text, std::vector<bench::DocumentKind>& kinds) {
    kinds.clear();
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(pos, end - pos);
        bool known = false;
        for (const auto kind :
             {bench::DocumentKind::kRandomPictures, bench::DocumentKind::kJpegPictures,
              bench::DocumentKind::kTextOnly}) {
            if (item == KindName(kind)) {
                kinds.push_back(kind);
                known = true;
            }
        }
        if (!known) {
            return false;
        }
        pos = end + 1;
    }
    return !kinds.empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::vector<std::int64_t> sizes{20'000'000, 200'000'000};
    int runs = 5;
    std::string repairProgram = ORDWYN_REPAIR_PATH;
    std::string zipProgram = OnPath("zip");
    std::vector<bench::DocumentKind> kinds{bench::DocumentKind::kRandomPictures,
                                           bench::DocumentKind::kJpegPictures,
                                           bench::DocumentKind::kTextOnly};
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--dir" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--sizes" && hasValue) {
            if (!ParseSizes(argv[++i], sizes)) {
                std::fprintf(stderr, "ordwyn-bench: bad --sizes\n%s", kUsage);
                return 2;
            }
        } else if (arg == "--1gb") {
            sizes.push_back(1'000'000'000);
        } else if (arg == "--runs" && hasValue) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) {
                std::fprintf(stderr, "ordwyn-bench: bad --runs\n%s", kUsage);
                return 2;
            }
        } else if (arg == "--kinds" && hasValue) {
            if (!ParseKinds(argv[++i], kinds)) {
                std::fprintf(stderr, "ordwyn-bench: bad --kinds\n%s", kUsage);
                return 2;
            }
        } else if (arg == "--repair" && hasValue) {
            repairProgram = argv[++i];
        } else if (arg == "--zip" && hasValue) {
            zipProgram = argv[++i];
            if (zipProgram == "none") {
                zipProgram.clear();
            }
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }

    const bool ownFolder = folder.empty();
    if (ownFolder) {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
        std::string pattern = base + "/ordwyn-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "ordwyn-bench: cannot make a folder under %s\n", base.c_str());
            return 1;
        }
        folder = pattern;
    } else {
        ::mkdir(folder.c_str(), 0755);
    }
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) {
        std::fprintf(stderr, "ordwyn-bench: no folder %s\n", folder.c_str());
        return 1;
    }
    folder = resolved;
    if (zipProgram.empty()) {
        std::fprintf(stderr, "ordwyn-bench: no zip program; zip -FF not measured\n");
    } else if (::access(zipProgram.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "ordwyn-bench: %s cannot be run; zip -FF not measured\n",
                     zipProgram.c_str());
        zipProgram.clear();
    }
    if (!repairProgram.empty() && ::access(repairProgram.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "ordwyn-bench: %s cannot be run; peak memory not measured\n",
                     repairProgram.c_str());
        repairProgram.clear();
    }

    // The workspace names are fixed: a private temporary folder keeps this run apart from
    // any other repair on the machine. ordwyn-repair inherits it.
    const std::string tmp = folder + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::mkdir((folder + "/out").c_str(), 0755);
    if (engine::GetTempFolder().empty()) {
        std::fprintf(stderr, "ordwyn-bench: no private temporary folder under %s\n", tmp.c_str());
        return 1;
    }

    const std::string loadAtStart = LoadAverage();
    std::vector<SizeResult> results;
    bool ok = true;
    for (const bench::DocumentKind kind : kinds) {
        for (const std::int64_t target : sizes) {
            SizeResult r;
            r.target = target;
            // The first kind keeps the names it always had.
            const std::string stem =
                std::string("bench-") +
                (kind == bench::DocumentKind::kRandomPictures ? ""
                                                              : std::string(KindName(kind)) + "-") +
                std::to_string(target / 1'000'000) + "MB";
            Note("ordwyn-bench: writing " + stem + ".odt in " + folder);
            std::string error;
            if (!bench::MakeDocument(folder, stem, target, kind, r.doc, error)) {
                std::fprintf(stderr, "ordwyn-bench: %s\n", error.c_str());
                ok = false;
                break;
            }
            Note("ordwyn-bench: measuring " + stem);
            if (!Measure(r, folder, repairProgram, zipProgram, runs)) {
                ok = false;
                break;
            }
            if (!keep) {
                std::remove(r.doc.intactPath.c_str());
                std::remove(r.doc.damagedPath.c_str());
            }
            results.push_back(std::move(r));
        }
        if (!ok) {
            break;
        }
    }
    if (!results.empty()) {
        PrintTables(results, runs, loadAtStart);
    }

    RemoveTree(tmp);
    RemoveTree(folder + "/out");
    if (ownFolder && !keep) {
        RemoveTree(folder);
    }
    return ok ? 0 : 1;
}
