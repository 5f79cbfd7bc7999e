// The desktop program's batch run beside ordwyn-repair processes, all in one temporary
// folder: the worker thread (real widgets, the real engine, shell services that answer and
// record) repairs its list while built ordwyn-repair programs repair other documents into
// the batch's destination and into folders of their own. Every stored copy must be the copy
// its program makes of that document alone, the batch must claim only what it stored, and no
// workspace may stay behind.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/ui_batch/batch_test_view.h"
#include "tests/ui_dialogs/fake_shell_services.h"
#include "ui/batch_thread.h"
#include "ui/progress_log.h"
#include "widgets/rich_edit_ctrl_gs.h"

extern char** environ;

namespace {

using testsupport::Bytes;
using testsupport::Noise;

const QString kRepairedPrefix = QStringLiteral("Repaired file name : ");

// A sound document whose text names `marker`, with a stored picture of noise and a deflated
// one, so that the copy is made of both kinds of member.
Bytes Document(const std::string& marker, std::size_t pictureBytes, std::uint32_t seed) {
    std::vector<testsupport::Member> members(5);
    members[0].name = "mimetype";
    members[0].data = testsupport::ToBytes("application/vnd.oasis.opendocument.text");
    members[0].method = 0;
    members[1].name = "content.xml";
    members[1].data = testsupport::TextContentXml("<text:p>" + marker + "</text:p>");
    members[2].name = "styles.xml";
    members[2].data = testsupport::ToBytes(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>");
    members[3].name = "Pictures/photo.png";
    members[3].data = Noise(pictureBytes, seed);
    members[3].method = 0;
    members[4].name = "Pictures/" + marker + ".bin";
    members[4].data = Noise(pictureBytes / 4, seed + 100);
    return testsupport::BuildArchive(members).bytes;
}

std::string Narrow(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// What a program's output says it stored: the paths of its "Repaired file name" lines.
QStringList StoredPaths(const QString& log) {
    QStringList paths;
    for (QString line : log.split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.startsWith(kRepairedPrefix)) {
            paths << line.mid(kRepairedPrefix.size());
        }
    }
    return paths;
}

// The output of a command (unzip reads the copies: a reader of its own, not ours).
QByteArray CommandOutput(const std::string& command, int* status = nullptr) {
    QByteArray text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            text.append(buffer, qsizetype(got));
        }
        const int raw = pclose(pipe);
        if (status != nullptr) {
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
    }
    return text;
}

QString Quoted(const QString& path) {
    return QStringLiteral("'") + QString(path).replace(u'\'', QStringLiteral("'\\''")) +
           QStringLiteral("'");
}

// The members of an archive in directory order, each with its bytes; empty when unzip finds
// the archive unsound. The times of the members are the workspace's and differ between
// runs, so the copies are compared member for member rather than byte for byte.
std::vector<std::pair<QByteArray, QByteArray>> Members(const QString& archive) {
    std::vector<std::pair<QByteArray, QByteArray>> members;
    int status = -1;
    CommandOutput("unzip -tqq " + Narrow(Quoted(archive)) + " >/dev/null 2>&1", &status);
    if (status != 0) {
        return members;
    }
    const QByteArray names =
        CommandOutput("unzip -Z1 " + Narrow(Quoted(archive)) + " 2>/dev/null", &status);
    for (const QByteArray& name : names.split('\n')) {
        if (!name.isEmpty()) {
            // Member names of these documents hold no characters unzip would take as a pattern.
            members.emplace_back(name, CommandOutput("unzip -p " + Narrow(Quoted(archive)) + " '" +
                                                     name.toStdString() + "' 2>/dev/null"));
        }
    }
    return members;
}

// A started ordwyn-repair. posix_spawn rather than fork: the test process runs the batch's
// worker thread, and a forked child of a threaded process may only call what is safe
// after fork.
struct Started {
    pid_t pid = -1;
    QString outPath;
};

Started StartRepair(const QStringList& args, const QString& outPath) {
    Started started{-1, outPath};
    std::vector<std::string> all = {ORDWYN_REPAIR_BINARY};
    for (const QString& arg : args) {
        all.push_back(Narrow(arg));
    }
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = Narrow(outPath);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The environment is this process's: TMPDIR is the shared temporary folder.
    if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        started.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

int WaitStatus(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) {
        return -1000;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

// The names in a folder, "." and ".." left out; nullopt when it cannot be read.
std::optional<std::set<std::string>> NamesIn(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::set<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

// Watches, from a thread of its own, how many other repairs held a workspace while the
// batch held its own. A repair holds its workspace folder open (locked) from start to end,
// so the batch's is the folder this process has open. The batch's workspace is looked up
// before and after the folder is listed: when it is the same both times, every workspace of
// that listing was held while the batch held its own.
class OverlapWatch {
public:
    explicit OverlapWatch(std::string workspaces)
        : m_workspaces(std::move(workspaces)), m_thread([this] { Watch(); }) {}
    ~OverlapWatch() {
        m_stop = true;
        m_thread.join();
    }
    OverlapWatch(const OverlapWatch&) = delete;
    OverlapWatch& operator=(const OverlapWatch&) = delete;

    // The most other workspaces seen beside the batch's at one time.
    int MostBeside() const { return m_mostBeside; }

private:
    // The workspace this process holds open, or empty.
    std::string OwnWorkspace() const {
        const std::string prefix = m_workspaces + "/run-";
        const auto fds = NamesIn("/proc/self/fd");
        if (!fds) {
            return {};
        }
        for (const std::string& fd : *fds) {
            char target[4096];
            const std::string link = "/proc/self/fd/" + fd;
            const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
            if (got > 0) {
                const std::string path(target, std::size_t(got));
                if (path.compare(0, prefix.size(), prefix) == 0 &&
                    path.find('/', prefix.size()) == std::string::npos) {
                    return path.substr(m_workspaces.size() + 1);
                }
            }
        }
        return {};
    }

    void Watch() {
        while (!m_stop) {
            const std::string before = OwnWorkspace();
            if (!before.empty()) {
                const auto names = NamesIn(m_workspaces);
                if (names && names->count(before) != 0 && OwnWorkspace() == before) {
                    int beside = 0;
                    for (const std::string& name : *names) {
                        beside += name != before && name.compare(0, 4, "run-") == 0 ? 1 : 0;
                    }
                    m_mostBeside = std::max(m_mostBeside.load(), beside);
                }
            }
            // Paces the watch only; what it sees does not depend on the interval.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    const std::string m_workspaces;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_mostBeside{0};
    std::thread m_thread;
};

// One document for ordwyn-repair: its source, its destination folder.
struct CliJob {
    QString source;
    QString destination;
};

}  // namespace

class BesideCliTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void batchAndRepairProgramsNeverMeet();

private:
    struct BatchRun {
        QString log;
        engine::BatchOutcome outcome;
        std::vector<engine::DocumentOutcome> told;
        int completionBoxes = 0;
    };

    QString MakeFolder(const QString& relative) {
        const QString path = m_root.filePath(relative);
        if (!QDir().mkpath(path)) {
            qFatal("cannot make %s", qPrintable(path));
        }
        return path;
    }
    QString WriteDocument(const QString& relative, const Bytes& bytes) {
        const QString path = m_root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        if (!testsupport::WriteFileBytes(path.toStdWString(), bytes)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // Starts the batch on the listed documents; RunBatchToEnd waits for it.
    void StartBatch(CBatchTestView& view, const QStringList& paths, const QString& destination,
                    BatchRun& run);
    void WaitForBatch();
    // Checks that the shared temporary folder holds nothing but the (empty) folder of the
    // user's workspaces.
    void CheckNoWorkspaceLeft();
    // Checks one stored copy against the copy made alone.
    static void CheckSameCopy(const QString& made, const QString& alone);

    std::unique_ptr<testsupport::TempDir> m_dir;
    QDir m_root;
    QString m_tmp;         // TMPDIR of this process and of every ordwyn-repair it starts
    QString m_workspaces;  // where every repair's workspace goes
    std::unique_ptr<CFakeShellServices> m_shell;
};

void BesideCliTest::initTestCase() {
    m_dir = std::make_unique<testsupport::TempDir>();
    m_root = QDir(QString::fromStdWString(m_dir->Path()));
    m_tmp = MakeFolder(QStringLiteral("tmp"));
    m_workspaces = m_tmp + QStringLiteral("/ordwyn-") + QString::number(geteuid());
    qputenv("TMPDIR", QFile::encodeName(m_tmp));
    m_shell = std::make_unique<CFakeShellServices>();
}

void BesideCliTest::StartBatch(CBatchTestView& view, const QStringList& paths,
                               const QString& destination, BatchRun& run) {
    view.List(paths);
    view.m_strDestination = destination + u'/';
    CBatchViewParts parts = view.Parts();
    parts.documentDone = [&run](const engine::DocumentOutcome& document) {
        run.told.push_back(document);
    };
    parts.runEnded = [&run](const engine::BatchOutcome& outcome) { run.outcome = outcome; };
    run.completionBoxes = int(m_shell->CallsOf(QStringLiteral("ExecDialog")).size());
    StartBatchThread(parts);
    QVERIFY(g_pBatchThread.load() != nullptr);
}

void BesideCliTest::WaitForBatch() {
    const QPointer<QThread> thread = g_pBatchThread.load();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 600000);
    QCOMPARE(g_pBatchThread.load(), nullptr);
}

void BesideCliTest::CheckNoWorkspaceLeft() {
    const auto inTmp = NamesIn(Narrow(m_tmp));
    QVERIFY(inTmp.has_value());
    QCOMPARE(*inTmp, (std::set<std::string>{"ordwyn-" + std::to_string(geteuid())}));
    const auto workspaces = NamesIn(Narrow(m_workspaces));
    QVERIFY(workspaces.has_value());
    QVERIFY2(workspaces->empty(), workspaces->empty() ? "" : workspaces->begin()->c_str());
}

void BesideCliTest::CheckSameCopy(const QString& made, const QString& alone) {
    const auto madeMembers = Members(made);
    const auto aloneMembers = Members(alone);
    QVERIFY2(!aloneMembers.empty(), qPrintable(alone));
    QVERIFY2(!madeMembers.empty(), qPrintable(made + QStringLiteral(" is not a sound archive")));
    QCOMPARE(madeMembers.size(), aloneMembers.size());
    for (std::size_t i = 0; i < madeMembers.size(); ++i) {
        QCOMPARE(madeMembers[i].first, aloneMembers[i].first);
        QVERIFY2(madeMembers[i].second == aloneMembers[i].second,
                 qPrintable(made + u' ' + QString::fromUtf8(madeMembers[i].first)));
    }
}

// The batch lists three documents and one that holds no document at all, into the folder
// Shared. Beside it, three ordwyn-repair processes: one into Shared, one with two documents
// into a folder of its own, and one into Shared with a document named as one of the
// batch's, so that both sides want the same REC_ name at about the same time.
void BesideCliTest::batchAndRepairProgramsNeverMeet() {
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t kPicture = std::size_t{3} << 20;
#else
    constexpr std::size_t kPicture = std::size_t{12} << 20;
#endif
    QStringList batchList;
    for (int i = 0; i < 3; ++i) {
        const QString name = QString(QChar(u'A' + i));
        batchList << WriteDocument(
            QStringLiteral("batch/") + name + QStringLiteral(".odt"),
            Document("batch" + name.toStdString(), kPicture + i * 4096, std::uint32_t(i + 1)));
    }
    batchList << WriteDocument(QStringLiteral("batch/Junk.odt"), Noise(200000, 99));
    std::vector<QString> cliSources;
    for (const char* name : {"D", "E", "F"}) {
        cliSources.push_back(WriteDocument(
            QStringLiteral("cli/") + QLatin1String(name) + QStringLiteral(".odt"),
            Document(std::string("cli") + name, kPicture + 1000, std::uint32_t(name[0]))));
    }
    // Named as the batch's first document, but another document.
    cliSources.push_back(WriteDocument(QStringLiteral("cli/same-name/A.odt"),
                                       Document("cliA", kPicture - 5000, 77)));

    CBatchTestView view;
    view.show();

    // The copies each program makes alone, one repair at a time.
    BatchRun alone;
    const QString batchAlone = MakeFolder(QStringLiteral("alone/batch"));
    StartBatch(view, batchList, batchAlone, alone);
    WaitForBatch();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(alone.outcome.stored, 3);
    std::map<QString, QString> batchAloneCopy;  // source -> copy
    for (const engine::DocumentOutcome& told : alone.told) {
        if (told.result.stored) {
            batchAloneCopy[QString::fromStdWString(told.path)] =
                QString::fromStdWString(told.result.storedPath);
        }
    }
    QCOMPARE(int(batchAloneCopy.size()), 3);
    std::map<QString, QString> cliAloneCopy;
    for (std::size_t i = 0; i < cliSources.size(); ++i) {
        const QString destination = MakeFolder(QStringLiteral("alone/cli/%1").arg(i));
        const Started started = StartRepair({QStringLiteral("-d"), destination, cliSources[i]},
                                            m_root.filePath(QStringLiteral("alone-cli.log")));
        QVERIFY(started.pid > 0);
        QCOMPARE(WaitStatus(started.pid), 0);
        const QStringList stored = StoredPaths(ReadText(started.outPath));
        QCOMPARE(stored.size(), 1);
        cliAloneCopy[cliSources[i]] = stored[0];
    }
    CheckNoWorkspaceLeft();
    QVERIFY(!QTest::currentTestFailed());

    // Together, until a round shows the batch repairing while at least two of the processes
    // repair too: on a busy machine a round may happen to run one after the other. Every
    // round is checked in full.
    constexpr int kMostRounds = 5;
    int mostBeside = 0;
    for (int round = 0; round < kMostRounds && mostBeside < 2; ++round) {
        const QString prefix = QStringLiteral("round%1/").arg(round);
        const QString shared = MakeFolder(prefix + QStringLiteral("Shared"));
        const QString own = MakeFolder(prefix + QStringLiteral("Own"));
        const std::vector<CliJob> jobs = {{cliSources[0], shared},
                                          {cliSources[1], own},
                                          {cliSources[2], own},
                                          {cliSources[3], shared}};
        // The processes: jobs 1 and 2 go to one process, the others one each.
        const std::vector<std::vector<int>> processJobs = {{0}, {1, 2}, {3}};

        BatchRun together;
        std::vector<Started> processes;
        {
            OverlapWatch watch(Narrow(m_workspaces));
            for (std::size_t p = 0; p < processJobs.size(); ++p) {
                QStringList args{QStringLiteral("-d"), jobs[processJobs[p][0]].destination};
                for (const int job : processJobs[p]) {
                    args << jobs[job].source;
                }
                processes.push_back(StartRepair(
                    args, m_root.filePath(prefix + QStringLiteral("cli%1.log").arg(p))));
                QVERIFY(processes.back().pid > 0);
            }
            StartBatch(view, batchList, shared, together);
            WaitForBatch();
            QVERIFY(!QTest::currentTestFailed());
            std::vector<int> statuses;
            for (const Started& started : processes) {
                statuses.push_back(WaitStatus(started.pid));
            }
            mostBeside = std::max(mostBeside, watch.MostBeside());
            qInfo("round %d: at most %d repair program(s) beside the batch", round,
                  watch.MostBeside());
            for (std::size_t p = 0; p < processes.size(); ++p) {
                QVERIFY2(statuses[p] == 0, qPrintable(ReadText(processes[p].outPath)));
            }
        }

        // The batch: each document it says it stored is in its destination, as the batch
        // makes it alone; the junk is said to be not stored and nothing is there for it.
        together.log = view.m_log->Text();
        QCOMPARE(together.outcome.rows, 4);
        QCOMPARE(together.outcome.stored, 3);
        QCOMPARE(together.outcome.storedWithLosses, 0);
        QCOMPARE(together.outcome.machineFailures, 0);
        QCOMPARE(int(together.told.size()), 4);
        QCOMPARE(int(m_shell->CallsOf(QStringLiteral("ExecDialog")).size()),
                 together.completionBoxes + 1);
        QStringList expectedShared;
        QStringList batchStored;
        for (const engine::DocumentOutcome& told : together.told) {
            const QString source = QString::fromStdWString(told.path);
            const QString stored = QString::fromStdWString(told.result.storedPath);
            if (source.endsWith(QStringLiteral("Junk.odt"))) {
                QVERIFY(!told.result.stored);
                continue;
            }
            QVERIFY2(told.result.StoredWhole(), qPrintable(source));
            QCOMPARE(QFileInfo(stored).absolutePath(), shared);
            CheckSameCopy(stored, batchAloneCopy.at(source));
            QVERIFY(!QTest::currentTestFailed());
            expectedShared << QFileInfo(stored).fileName();
            batchStored << stored;
        }
        // The log claims exactly those copies and ends as the outcome says.
        QCOMPARE(StoredPaths(together.log), batchStored);
        QVERIFY2(together.log.endsWith(QStringLiteral("Repair finished: 3 of 4 documents stored "
                                                      "in ") +
                                       shared + QStringLiteral("/\r\n")),
                 qPrintable(together.log.right(300)));

        // Each process: one stored copy per document, as the program makes it alone.
        QStringList expectedOwn;
        for (std::size_t p = 0; p < processes.size(); ++p) {
            const QStringList stored = StoredPaths(ReadText(processes[p].outPath));
            QCOMPARE(stored.size(), qsizetype(processJobs[p].size()));
            for (std::size_t k = 0; k < processJobs[p].size(); ++k) {
                const CliJob& job = jobs[processJobs[p][k]];
                QCOMPARE(QFileInfo(stored[k]).absolutePath(), job.destination);
                CheckSameCopy(stored[k], cliAloneCopy.at(job.source));
                QVERIFY(!QTest::currentTestFailed());
                (job.destination == shared ? expectedShared : expectedOwn)
                    << QFileInfo(stored[k]).fileName();
            }
        }

        // The destinations hold those copies and nothing else: no half-made or temporary file,
        // no copy stored twice, none replaced by another.
        const QDir::Filters all = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
        expectedShared.sort();
        expectedOwn.sort();
        QStringList inShared = QDir(shared).entryList(all);
        QStringList inOwn = QDir(own).entryList(all);
        inShared.sort();
        inOwn.sort();
        QCOMPARE(inShared, expectedShared);
        QCOMPARE(inOwn, expectedOwn);
        QCOMPARE(expectedShared.size(), 5);
        CheckNoWorkspaceLeft();
        QVERIFY(!QTest::currentTestFailed());
    }
    QVERIFY2(mostBeside >= 2, "the batch never ran beside two repair programs");
}

QTEST_MAIN(BesideCliTest)
#include "beside_cli_test.moc"
