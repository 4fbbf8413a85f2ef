// The program on a workstation that several accounts use: what another account puts where the
// locks lie never makes a run touch a file, and the run says why it will not start; texts of
// the server cannot write lines of their own into the log.
#include "ProgramFixture.h"

#include "support/Unprivileged.h"

#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace programtest {
namespace {

using testsupport::ReadFile;

constexpr char kLockFile[] = "Global_LumbrakeOneMoreInstancePreventMutex.lock";
constexpr char kRefusedRow[] = "Ошибка. Программа не запущена: ";
constexpr char kRefusedLine[] = "kestrom: the run could not start: ";

// What a lock must not change of a file: its kind and mode, owner, names and bytes (of a folder,
// the names in it).
struct FileState {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    std::string bytes;
    bool operator==(const FileState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileState& s) {
    return out << "mode " << std::oct << s.mode << std::dec << " owner " << s.uid << ":" << s.gid << " links "
               << s.links << " bytes \"" << s.bytes << "\"";
}

FileState StateOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    FileState s{st.st_mode, st.st_uid, st.st_gid, st.st_nlink, {}};
    if (S_ISREG(st.st_mode))
        s.bytes = ReadFile(path);
    if (S_ISDIR(st.st_mode))
        for (const auto& entry : fs::directory_iterator(path))
            s.bytes += entry.path().filename().string() + "\n";
    return s;
}

// Where the pieces of one case lie: a folder shared by every account as /tmp is (root's,
// sticky), the lock folder the run is given (inside it, not yet made), and a file of the user
// that runs the program (root here), with something worth protecting in it.
struct Scene {
    fs::path shared;
    fs::path locks;
    fs::path victim;
    const testsupport::ThrowawayAccount& other;
};

struct HostileForm {
    const char* name;
    const char* reason; // what the run's log row names
    const char* line;   // what its line on the standard error names
    // Prepares the lock folder as the other account would; gives what must stay as it is.
    std::function<fs::path(const Scene&)> prepare;
    bool trailingSlash = false; // the run is given the folder's name with a slash at its end
};

void PrintTo(const HostileForm& form, std::ostream* out) {
    *out << form.name;
}

// A lock folder shared by every account, made by root: the other account can add files to it.
void MakeSharedLockFolder(const Scene& s, mode_t mode = 01777) {
    fs::create_directory(s.locks);
    ::chmod(s.locks.c_str(), mode);
}

constexpr char kNotAFile[] = "a link, a FIFO or a folder stands in the lock file's place";
constexpr char kFolderNotAFolder[] = "a link or a file stands in the lock folder's place";

const HostileForm kForms[] = {
    {"SymbolicLinkToAVictim", "вместо файла блокировки - ссылка, канал или каталог", kNotAFile,
     [](const Scene& s) {
         MakeSharedLockFolder(s);
         EXPECT_TRUE(s.other.Exec({"ln", "-s", s.victim.string(), (s.locks / kLockFile).string()}));
         return s.victim;
     }},
    // The kernel may refuse an account a link to a file it cannot write (protected_hardlinks),
    // so the test makes the one an account could make to a file that it may write.
    {"HardLinkToAVictim", "у файла блокировки есть другие имена (жесткие ссылки)",
     "the lock file has other names (hard links)",
     [](const Scene& s) {
         MakeSharedLockFolder(s);
         fs::create_hard_link(s.victim, s.locks / kLockFile);
         return s.victim;
     }},
    {"Fifo", "вместо файла блокировки - ссылка, канал или каталог", kNotAFile,
     [](const Scene& s) {
         MakeSharedLockFolder(s);
         EXPECT_TRUE(s.other.Exec({"mkfifo", "-m", "0666", (s.locks / kLockFile).string()}));
         return s.locks / kLockFile;
     }},
    {"FolderInTheLockFilesPlace", "вместо файла блокировки - ссылка, канал или каталог", kNotAFile,
     [](const Scene& s) {
         MakeSharedLockFolder(s);
         EXPECT_TRUE(s.other.Exec({"mkdir", "-m", "0777", (s.locks / kLockFile).string()}));
         return s.locks / kLockFile;
     }},
    {"LockFileOfTheOtherAccount", "файл блокировки принадлежит другой учетной записи",
     "the lock file belongs to another account",
     [](const Scene& s) {
         MakeSharedLockFolder(s);
         EXPECT_TRUE(s.other.Exec({"sh", "-c", "set -C; printf theirs >\"$1\" && chmod 0666 \"$1\"", "sh",
                                   (s.locks / kLockFile).string()}));
         return s.locks / kLockFile;
     }},
    {"FolderOfTheOtherAccount", "каталог блокировок принадлежит другой учетной записи",
     "the lock folder belongs to another account",
     [](const Scene& s) {
         EXPECT_TRUE(s.other.Exec({"mkdir", "-m", "0755", s.locks.string()}));
         EXPECT_TRUE(s.other.Exec({"ln", "-s", s.victim.string(), (s.locks / kLockFile).string()}));
         return s.victim;
     }},
    {"LinkInTheFoldersPlace", "вместо каталога блокировок - ссылка или файл", kFolderNotAFolder,
     [](const Scene& s) {
         const fs::path theirs = s.shared / "theirs";
         EXPECT_TRUE(s.other.Exec({"mkdir", "-m", "0777", theirs.string()}));
         EXPECT_TRUE(s.other.Exec({"ln", "-s", s.victim.string(), (theirs / kLockFile).string()}));
         EXPECT_TRUE(s.other.Exec({"ln", "-s", theirs.string(), s.locks.string()}));
         return s.victim;
     }},
    // A link to a folder of the user's own, in which a lock would make a file it never asked for.
    {"LinkToAFolderOfTheUserNamedWithASlash", "вместо каталога блокировок - ссылка или файл",
     kFolderNotAFolder,
     [](const Scene& s) {
         const fs::path own = s.victim.parent_path() / "own";
         fs::create_directory(own);
         ::chmod(own.c_str(), 0700);
         EXPECT_TRUE(s.other.Exec({"ln", "-s", own.string(), s.locks.string()}));
         return own;
     },
     true},
    {"FolderWritableByEveryoneAndNotSticky", "в каталог блокировок могут писать другие учетные записи",
     "other accounts may write to the lock folder",
     [](const Scene& s) {
         MakeSharedLockFolder(s, 0777);
         EXPECT_TRUE(s.other.Exec({"ln", "-s", s.victim.string(), (s.locks / kLockFile).string()}));
         return s.victim;
     }},
};

class HostileLockFolder : public ProgramTest, public testing::WithParamInterface<HostileForm> {
protected:
    testsupport::TempFolder place;
};

TEST_P(HostileLockFolder, TouchesNothingAndEndsTheUpdateRunSayingWhy) {
    testsupport::ThrowawayAccount other;
    if (!other.SkipReason().empty())
        GTEST_SKIP() << other.SkipReason();
    ::chmod(place.Native().c_str(), 0755);
    const Scene scene{place.Native() / "shared", place.Native() / "shared" / "locks",
                      place.Native() / "secret", other};
    fs::create_directory(scene.shared);
    ::chmod(scene.shared.c_str(), 01777);
    testsupport::WriteFile(scene.victim, "секрет владельца");
    ::chmod(scene.victim.c_str(), 0600);

    const fs::path kept = GetParam().prepare(scene);
    ASSERT_FALSE(testing::Test::HasFailure());
    const FileState keptBefore = StateOf(kept);
    const FileState victimBefore = StateOf(scene.victim);
    const FileState lockBefore = StateOf(scene.locks / kLockFile);
    const std::string settings = ReadFile(File("kestrom.xml"));
    const std::string global = ReadFile(File("global.xml"));

    const std::string folder = scene.locks.string() + (GetParam().trailingSlash ? "/" : "");
    const auto code = kestrom.Run({"-u"}, 60s, {{{"KESTROM_MUTEX_DIR", folder}}});
    ASSERT_EQ(code, 3) << kestrom.Output() << Log();

    EXPECT_EQ(StateOf(kept), keptBefore);
    EXPECT_EQ(StateOf(scene.victim), victimBefore);
    EXPECT_EQ(StateOf(scene.locks / kLockFile), lockBefore);
    EXPECT_EQ(ReadFile(File("kestrom.xml")), settings);
    EXPECT_EQ(ReadFile(File("global.xml")), global);
    EXPECT_EQ(server.Requests().size(), 0u);

    // One line on the standard error names the reason and the log; the log has the row.
    std::istringstream output(kestrom.Output());
    std::vector<std::string> refusals;
    for (std::string line; std::getline(output, line);)
        if (line.rfind(kRefusedLine, 0) == 0)
            refusals.push_back(line);
    ASSERT_EQ(refusals.size(), 1u) << kestrom.Output();
    EXPECT_NE(refusals[0].find(std::string(": ") + GetParam().line + " (exit code 3)"), std::string::npos)
        << refusals[0];
    EXPECT_NE(refusals[0].find("; log: " + (program.Native() / "Kestrom").string()), std::string::npos)
        << refusals[0];
    const std::string log = Log();
    EXPECT_EQ(log.rfind(kRefusedRow, 0), 0u) << log;
    EXPECT_NE(log.find(std::string(GetParam().reason) + ".\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(GetParam().reason) + ".\nКод завершения программы: 3.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Запуск программы обновления: "), std::string::npos) << "the run never started";
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileLockFolder, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A list whose texts hold line breaks, a tab and DEL, as a hostile or broken server may send
// them: each reaches its row escaped, and no line of the log starts with what the server wrote.
TEST_F(ProgramTest, ControlCharactersOfTheServersTextsNeverStartALogLine) {
    std::vector<sample::SampleBase> bases = Bases();
    sample::SampleBase forged = bases[1];
    forged.name = "Подделка@CR@@LF@Работа программы завершена.@LF@***@TAB@ЛОЖЬ@DEL@";
    forged.code = "КОД@LF@ЛОЖЬ";
    forged.archive = "Подделка@CR@@LF@ЛОЖЬ.rar";
    forged.common = false;
    bases.push_back(forged);
    sample::WriteServerFolder(serverRoot.Native(), bases);
    const fs::path list = serverRoot.Native() / "update" / ".dbinfo.xml";
    std::string xml = ReadFile(list);
    for (const auto& [mark, reference] : std::vector<std::pair<std::string, std::string>>{
             {"@CR@", "&#13;"}, {"@LF@", "&#10;"}, {"@TAB@", "&#9;"}, {"@DEL@", "&#127;"}})
        for (size_t at = xml.find(mark); at != std::string::npos; at = xml.find(mark, at))
            xml.replace(at, mark.size(), reference);
    testsupport::WriteFile(list, xml);

    ASSERT_TRUE(kestrom.Run({"-u"}, 90s).has_value()) << kestrom.Output();
    const std::string log = Log();

    EXPECT_NE(log.find("    База: Подделка\\r\\nРабота программы завершена.\\n***\\tЛОЖЬ\\x7F    Код базы: "
                       "КОД\\nЛОЖЬ    "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("    Получение базы Подделка\\r\\nЛОЖЬ.rar : "), std::string::npos) << log;
    // The collected errors keep their own lines, one per failure, each the program's.
    const std::string problems = "При загрузке баз обнаружены следующие проблемы :\n";
    const size_t block = log.find(problems);
    ASSERT_NE(block, std::string::npos) << log;
    const std::string failure = log.substr(block + problems.size(),
                                           log.find('\n', block + problems.size()) - block - problems.size());
    EXPECT_EQ(failure.rfind("При ", 0), 0u) << log;
    EXPECT_NE(failure.find("Подделка\\r\\nЛОЖЬ.rar произошла ошибка : "), std::string::npos) << log;

    std::istringstream lines(log);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], "Работа программы завершена.");
    EXPECT_EQ(rows.back(), "***");
    for (size_t i = 0; i + 2 < rows.size(); ++i) {
        const std::string& row = rows[i];
        SCOPED_TRACE(row);
        EXPECT_NE(row.rfind("Работа программы", 0), 0u);
        EXPECT_NE(row.rfind("ЛОЖЬ", 0), 0u);
        EXPECT_NE(row.rfind("***", 0), 0u);
        EXPECT_EQ(row.find_first_of("\r\x7F"), std::string::npos);
        // The catalogue's one tab stands in its own row.
        if (row.find('\t') != std::string::npos) {
            EXPECT_EQ(row.rfind("Получение обновлений баз: ", 0), 0u);
        }
    }
}

} // namespace
} // namespace programtest
