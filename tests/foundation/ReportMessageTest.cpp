/*
 * Tests ReportMessage, which turns a catalogue row number and its arguments into a log line, a
 * message box or both, and the LogWriter that keeps the log file. The fixture fixes the local time
 * to noon on 5 March 2024, so the day's files carry 20240305. Boxes go to a
 * ScriptedMessageBoxOwner, which records each box and answers from its script. Logging needs
 * LogEnabled set to 1, MaxLogFiles bounds a day's numbered files, and they rotate when a run picks
 * its file. The run mode set on the shared theApp decides which boxes show.
 */
#include "foundation/ReportMessage.h"

#include "foundation/LogWriter.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "support/ProgramFolder.h"
#include "support/ScriptedMessageBoxOwner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>

using platform::Utf8ToCp1251;
using testsupport::ReadFile;
using testsupport::ScriptedMessageBoxOwner;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Bytes from hexadecimal pairs, blanks ignored: Hex("C0 ED 0D 0A").
std::string Hex(std::string_view pairs) {
    // high holds the first digit of a pair, or -1 while none is waiting; the second digit emits
    // high * 16 + v, so "C0" gives 12 * 16 + 0 = 192.
    std::string out;
    int high = -1;
    for (const char c : pairs) {
        if (c == ' ')
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

// Year, month and day are given as written and converted to tm's offsets; minutes and seconds stay
// zero.
std::tm Day(int year, int month, int day, int hour = 12) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return t;
}

// Row 71's text has no final line break, so two of its rows join directly, which the tests use to
// count rows.
const std::string kEndOfWork = Utf8ToCp1251("Работа программы завершена.\r\n***"); // row 71

class ReportMessageTest : public testing::Test {
protected:
    // Every test starts on the same day, so LogFile's default day matches the names the writer
    // makes.
    void SetUp() override { platform::SetLocalTimeForTest(Day(2024, 3, 5)); }

    SettingsAccess& Settings() { return *theApp.GetSettings(); }
    // One file a day unless a test asks for more.
    void EnableLog(int maxLogFiles = 1) {
        Settings().SetInt(LogEnabled, 1);
        Settings().SetInt(MaxLogFiles, maxLogFiles);
    }
    // The default log folder is the program folder; the name is the prefix, the day as yyyymmdd
    // and the number in parentheses.
    fs::path LogFile(int n, const std::string& day = "20240305") const {
        return folder.File("Kestrom" + day + "(" + std::to_string(n) + ").log");
    }
    // Used to prove that no other file was made.
    std::set<std::string> FilesInFolder() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.Native()))
            names.insert(entry.path().filename().string());
        return names;
    }

    testsupport::ProgramFolder folder;
};

TEST_F(ReportMessageTest, RefusedRowsDoNothing) {
    EnableLog();
    ScriptedMessageBoxOwner owner;
    // Refused rows return 0 and make neither a box nor a log line, even with an owner present and
    // logging on.
    for (const int row : {20, 75, 85, 93, -1, 1000, 0, 76})
        EXPECT_EQ(ReportMessage(row, "x", 1u), 0) << row;
    EXPECT_TRUE(owner.Boxes().empty());
    EXPECT_FALSE(fs::exists(LogFile(1)));
}

TEST_F(ReportMessageTest, NothingIsLoggedUntilLoggingIsEnabled) {
    // Log-only rows return -1 whether logging is unset or set to 0.
    EXPECT_EQ(ReportMessage(25), -1);
    Settings().SetInt(LogEnabled, 0);
    EXPECT_EQ(ReportMessage(25), -1);
    EXPECT_FALSE(fs::exists(LogFile(1)));
    // The -1 fallback comes back, so MaxLogFiles was never written.
    EXPECT_EQ(Settings().GetInt(MaxLogFiles, -1), -1) << "no file was looked for";
}

TEST_F(ReportMessageTest, TheCataloguesDefaultsStayForTheRun) {
    // The first row stores the default LogEnabled of 0, and the first logged row stores the
    // default MaxLogFiles of 1, so neither fallback of 5 is returned.
    EXPECT_EQ(ReportMessage(25), -1);
    EXPECT_EQ(Settings().GetInt(LogEnabled, 5), 0);
    Settings().SetInt(LogEnabled, 1);
    ReportMessage(25);
    EXPECT_EQ(Settings().GetInt(MaxLogFiles, 5), 1);
    EXPECT_TRUE(fs::exists(LogFile(1)));
}

TEST_F(ReportMessageTest, LinesAreCodePage1251WithCrLfAndNothingAdded) {
    EnableLog();
    // The expected bytes below are built with Hex, so the test compares the code page's bytes
    // rather than the source file's encoding.
    EXPECT_EQ(ReportMessage(30), -1);
    EXPECT_EQ(ReportMessage(37, "base1.rar"), -1);
    ReportMessage(38, 3u);
    ReportMessage(39);
    ReportMessage(23, "\\p\\kestrom", "4.1.4.4", "ручной");
    ReportMessage(71);

    const std::string expected =
        // row 30, its "…" the single byte 85
        Hex("C0 ED E0 EB E8 E7 20 F1 EF E8 F1 EA E0 20 EE E1 ED EE E2 EB E5 ED E8 E9 85 0D 0A") +
        // row 37; the pause of row 38 breaks the line and indents by 24 blanks; row 39 ends it
        Hex("20 20 20 20 CF EE EB F3 F7 E5 ED E8 E5 20 E1 E0 E7 FB 20") + "base1.rar : " +
        Hex("F1 EA E0 F7 E8 E2 E0 ED E8 E5 20 E1 E0 E7 FB 20 EF F0 E8 EE F1 F2 E0 ED EE E2 EB E5 ED EE 28") +
        Hex("33 20 CC C1 20 E7 E0 E3 F0 F3 E6 E5 ED EE 29") + "\r\n" + std::string(24, ' ') +
        Hex("EF EE EB F3 F7 E5 ED E8 E5 20 E7 E0 E2 E5 F0 F8 E5 ED EE 2E") + "\r\n" +
        // row 23, three lines
        Hex("C7 E0 EF F3 F1 EA 20 EF F0 EE E3 F0 E0 EC EC FB 20 EE E1 ED EE E2 EB E5 ED E8 FF 3A 20") +
        "\\p\\kestrom\r\n" + Hex("C2 E5 F0 F1 E8 FF 20 EF F0 EE E3 F0 E0 EC EC FB 3A 20") + "4.1.4.4\r\n" +
        Hex("D0 E5 E6 E8 EC 20 E7 E0 EF F3 F1 EA E0 3A 20 F0 F3 F7 ED EE E9") + "\r\n" +
        // row 71, without a final line break
        Hex("D0 E0 E1 EE F2 E0 20 EF F0 EE E3 F0 E0 EC EC FB 20 E7 E0 E2 E5 F0 F8 E5 ED E0 2E") + "\r\n***";
    // The file must equal these bytes exactly, with no header, time stamp or line break added.
    EXPECT_EQ(ReadFile(LogFile(1)), expected);
}

// Texts from the server, a list, an archive or a stored file reach the log and the boxes with
// their control characters escaped; the catalogue's own line breaks and tab stay, and so do the
// line breaks of row 74's composed error lines.
TEST_F(ReportMessageTest, OutsideTextsCannotStartALineOfTheirOwn) {
    EnableLog();
    ScriptedMessageBoxOwner owner;
    // The line breaks, the tab and the DEL in the arguments come out as the escapes \r, \n, \t and
    // \x7F.
    ReportMessage(32, "A\r\nРабота программы завершена.\n***", "K\tL\x7F", "01.01.2024", "02.02.2024",
                  "новая");
    ReportMessage(37, "x\ry\x01.rar");
    ReportMessage(39);
    // The tab after the comma is the catalogue's own, so it stays.
    ReportMessage(34, 3u, 2u, 1u);
    // 12.6 is shown rounded, as 13.
    ReportMessage(69, 2u, 12.6);
    // Row 74 keeps each \n as a line break, written as CR LF, but escapes the lone \r.
    ReportMessage(74, "При скачивании файла a\\n.rar произошла ошибка : 404\nвторая\rстрока\n");
    // Row 18 makes the only box here, and its argument's line break is escaped inside the box text
    // too.
    ReportMessage(18, "\\p\\Kestrom\n(1).log");

    EXPECT_EQ(
        ReadFile(LogFile(1)),
        Utf8ToCp1251("    База: A\\r\\nРабота программы завершена.\\n***    Код базы: K\\tL\\x7F    "
                     "Дата обновления текущей базы: 01.01.2024    Дата обновления базы на сервере: "
                     "02.02.2024    Статус: новая\r\n"
                     "    Получение базы x\\ry\\x01.rar : получение завершено.\r\n"
                     "Получение обновлений баз: 3,\tиз них: новых баз - 2, обновлений - 1\r\n"
                     "Создано резервных копий баз: 2, общим размером: 13 КБ.\r\n"
                     "При загрузке баз обнаружены следующие проблемы :\r\n"
                     "При скачивании файла a\\n.rar произошла ошибка : 404\r\nвторая\\rстрока\r\n\r\n"));
    ASSERT_EQ(owner.Boxes().size(), 1u);
    EXPECT_EQ(owner.Boxes()[0].text,
              "Невозможно создать лог-файл:\r\n\\p\\Kestrom\\n(1).log\r\nПроверьте права "
              "доступа по указанному пути или укажите другую директорию в настройках.");
}

TEST_F(ReportMessageTest, PairedRowLogsBeforeItsBoxAndEachTextTakesItsOwnArguments) {
    EnableLog();
    // Reads the log at the moment the box appears, so the log line must already be written by
    // then.
    struct LogReadingOwner : ScriptedMessageBoxOwner {
        fs::path log;
        std::string logAtBox;
        int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) override {
            logAtBox = ReadFile(log);
            return ScriptedMessageBoxOwner::ShowMessageBox(text, caption, style);
        }
    } owner;
    owner.log = LogFile(1);

    // The box's answer is the result; the log line carries the path, while the box text leaves it
    // out.
    EXPECT_EQ(ReportMessage(82, "\\p\\Data\\Download\\20240305\\"), platform::IDOK);
    EXPECT_EQ(owner.logAtBox,
              Utf8ToCp1251("    Ошибка. Не могу создать каталог для загрузки обновлений с сервера: "
                           "\\p\\Data\\Download\\20240305\\\r\n"));
    ASSERT_EQ(owner.Boxes().size(), 1u);
    EXPECT_EQ(owner.Boxes()[0].text, "Невозможно создать каталог для загрузки обновлений с сервера.");
    EXPECT_EQ(owner.Boxes()[0].caption, "Загрузка обновлений");
    EXPECT_EQ(owner.Boxes()[0].style, 0x1010u);
}

// The rows of a settings file that cannot be read or written: each a log line and a box of the
// manual and -r runs, with the file and the reason.
TEST_F(ReportMessageTest, SettingsFileRowsLogTheirLineAndShowTheirBoxByHand) {
    EnableLog();
    ScriptedMessageBoxOwner owner;
    // A box shows in the manual run and in the rmCheck run, while the update run only logs the
    // line and returns -1.
    EXPECT_EQ(ReportMessage(91, "/p/kestrom.xml", "Document is empty"), platform::IDOK);
    theApp.SetRunMode(rmCheck);
    EXPECT_EQ(ReportMessage(92, "/p/kestrom.xml", "Permission denied"), platform::IDOK);
    theApp.SetRunMode(rmUpdate);
    EXPECT_EQ(ReportMessage(91, "/p/kestrom.xml", "Document is empty"), -1);
    // Puts the shared app back in manual mode.
    theApp.SetRunMode(rmManual);

    // The save failure's line is indented by four blanks, but the read failures' lines are not.
    EXPECT_EQ(
        ReadFile(LogFile(1)),
        Utf8ToCp1251("Ошибка. Файл настроек /p/kestrom.xml не прочитан: Document is empty. Используются "
                     "настройки по умолчанию.\r\n"
                     "    Ошибка. Не удается сохранить настройки в файл /p/kestrom.xml: Permission "
                     "denied.\r\n"
                     "Ошибка. Файл настроек /p/kestrom.xml не прочитан: Document is empty. Используются "
                     "настройки по умолчанию.\r\n"));
    ASSERT_EQ(owner.Boxes().size(), 2u);
    EXPECT_EQ(owner.Boxes()[0].caption, "Запуск программы");
    EXPECT_EQ(owner.Boxes()[1].text,
              "Не удается сохранить настройки в файл /p/kestrom.xml: Permission denied.\r\n"
              "Измененные настройки действуют до завершения работы программы.");
    EXPECT_EQ(owner.Boxes()[1].caption, "Внимание");
    EXPECT_EQ(owner.Boxes()[1].style, 0x1010u);
}

// The refused lock's row stands above the rows of the catalogue, which leave 85 refused.
TEST_F(ReportMessageTest, TheRefusedLockIsAPairedRowAboveTheCatalogues) {
    EnableLog();
    ScriptedMessageBoxOwner owner;
    EXPECT_EQ(ReportMessage(90, "/l/x.lock", "причина"), platform::IDOK);
    EXPECT_EQ(ReadFile(LogFile(1)), Utf8ToCp1251("Ошибка. Программа не запущена: /l/x.lock: причина.\r\n"));
    ASSERT_EQ(owner.Boxes().size(), 1u);
    EXPECT_EQ(owner.Boxes()[0].text, "Программа не может быть запущена: каталог или файл блокировки нельзя "
                                     "использовать.\r\n/l/x.lock\r\nпричина");
    EXPECT_EQ(owner.Boxes()[0].caption, "Запуск программы");
    EXPECT_EQ(owner.Boxes()[0].style, 0x1010u);
    // In the update run, row 90 only logs, adds no box and returns -1.
    theApp.SetRunMode(rmUpdate);
    EXPECT_EQ(ReportMessage(90, "/l/x.lock", "причина"), -1);
    EXPECT_EQ(owner.Boxes().size(), 1u);
}

TEST_F(ReportMessageTest, BoxTextsKeepTheirCrLfAndArguments) {
    ScriptedMessageBoxOwner owner;
    // Logging is off, so only the boxes are checked; the six numbers fill row 84's text in order.
    ReportMessage(84, 3u, 5u, 2u, 1u, 1u, 0u);
    ReportMessage(17, "закачки");
    ASSERT_EQ(owner.Boxes().size(), 2u);
    EXPECT_EQ(owner.Boxes()[0].text,
              "Всего загружено баз: 3 из 5\r\nВсего подключено баз: 2\r\nНе удалось загрузить "
              "баз: 1\r\nНе удалось распаковать баз: 1\r\nНе удалось подключить баз: 0");
    EXPECT_EQ(owner.Boxes()[0].caption, "Установка обновлений");
    EXPECT_EQ(owner.Boxes()[0].style, 0x1040u);
    EXPECT_EQ(owner.Boxes()[1].text,
              "Вы действительно ходите прервать операцию закачки и закрыть программу?");
    EXPECT_EQ(owner.Boxes()[1].caption, "Завершение работы");
    EXPECT_EQ(owner.Boxes()[1].style, 0x1034u);
}

struct BoxCase {
    int row;
    tRunMode mode;
    bool shown;
    int answer;   // what the scripted owner answers when the box shows
    int expected; // ReportMessage's result
    unsigned style;
};

class BoxByRunMode : public ReportMessageTest, public testing::WithParamInterface<BoxCase> {};

// The owner answers with c.answer, and a hidden box leaves the result at -1.
TEST_P(BoxByRunMode, ShowsWhatTheRunModeAllows) {
    const BoxCase c = GetParam();
    theApp.SetRunMode(c.mode);
    ScriptedMessageBoxOwner owner({c.answer});
    EXPECT_EQ(ReportMessage(c.row, "x"), c.expected);
    ASSERT_EQ(owner.Boxes().size(), c.shown ? 1u : 0u);
    if (c.shown) {
        EXPECT_EQ(owner.Boxes()[0].style, c.style);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BoxByRunMode,
    testing::Values(BoxCase{12, rmManual, true, platform::IDOK, platform::IDOK, 0x1040},
                    BoxCase{12, rmCheck, true, platform::IDOK, platform::IDOK, 0x1040},
                    BoxCase{12, rmUpdate, false, 0, -1, 0},
                    BoxCase{17, rmManual, true, platform::IDNO, platform::IDNO, 0x1034},
                    BoxCase{17, rmUpdate, false, 0, -1, 0},
                    BoxCase{83, rmUpdate, true, platform::IDCANCEL, platform::IDCANCEL, 0x1015},
                    BoxCase{83, rmManual, true, platform::IDRETRY, platform::IDRETRY, 0x1015},
                    BoxCase{77, rmCheck, true, platform::IDOK, platform::IDOK, 0x1010},
                    BoxCase{84, rmUpdate, false, 0, -1, 0}, BoxCase{25, rmManual, false, 0, -1, 0}));

TEST_F(ReportMessageTest, WithoutAnOwnerNoBoxShowsAndTheResultIsAsForAHiddenBox) {
    // With no owner, rows 12 and 83 return 1 in manual and check runs, and row 83 returns -1 in an
    // update run.
    EXPECT_EQ(ReportMessage(12), 1);
    theApp.SetRunMode(rmCheck);
    EXPECT_EQ(ReportMessage(83), 1);
    theApp.SetRunMode(rmUpdate);
    EXPECT_EQ(ReportMessage(83), -1);
}

TEST_F(ReportMessageTest, MaxLogFilesZeroLogsNothingAndIsReadAgainAtEveryRow) {
    // A MaxLogFiles of 0 logs nothing. Raising it to 2 afterwards makes the next row log, so the
    // value is read at each row.
    EnableLog(0);
    for (int i = 0; i < 3; ++i)
        ReportMessage(25);
    EXPECT_EQ(FilesInFolder(), std::set<std::string>{});
    Settings().SetInt(MaxLogFiles, 2);
    ReportMessage(25);
    EXPECT_EQ(FilesInFolder(), std::set<std::string>{"Kestrom20240305(1).log"});
}

class MaxLogFilesClamp : public ReportMessageTest, public testing::WithParamInterface<int> {};

TEST_P(MaxLogFilesClamp, CountsAs999) {
    EnableLog(GetParam());
    // File 999 exists and is the largest number allowed, so the run appends to it rather than
    // making 1000.
    WriteFile(LogFile(999), "old");
    ReportMessage(71);
    EXPECT_FALSE(fs::exists(LogFile(1000)));
    EXPECT_EQ(ReadFile(LogFile(999)), "old" + kEndOfWork) << "number 999 exists: the run appends to it";
}

// 1000 lies above the range and -3 below it, and both act as 999.
INSTANTIATE_TEST_SUITE_P(Settings, MaxLogFilesClamp, testing::Values(1000, -3));

struct RotationCase {
    std::vector<int> before; // numbers of the day's files, each file holding its own number
    int maxLogFiles;
    std::vector<std::pair<int, std::string>> after; // number -> content, the run's line appended
};

class Rotation : public ReportMessageTest, public testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, MovesTheDaysFilesAndPicksTheRunsFile) {
    const RotationCase c = GetParam();
    EnableLog(c.maxLogFiles);
    for (const int n : c.before)
        WriteFile(LogFile(n), std::to_string(n));
    // The previous day's files must be left alone.
    WriteFile(LogFile(1, "20240304"), "other day");
    WriteFile(LogFile(7, "20240304"), "other day");

    ReportMessage(71);

    std::set<std::string> expectedNames = {"Kestrom20240304(1).log", "Kestrom20240304(7).log"};
    for (const auto& [n, content] : c.after) {
        expectedNames.insert("Kestrom20240305(" + std::to_string(n) + ").log");
        EXPECT_EQ(ReadFile(LogFile(n)), content) << "file " << n;
    }
    EXPECT_EQ(FilesInFolder(), expectedNames);
    EXPECT_EQ(ReadFile(LogFile(1, "20240304")), "other day");
    EXPECT_EQ(ReadFile(LogFile(7, "20240304")), "other day");
}

// The cases follow one rule. When the largest existing number is below MaxLogFiles, the run starts
// the next number. Otherwise number 1 is dropped, each number from 2 up to MaxLogFiles moves down
// one, stopping at the first missing one, and the run writes number MaxLogFiles, appending if that
// file is still there. For {1, 2, 3} with 3, file 1 is dropped, 2 becomes 1, 3 becomes 2 and a new
// 3 is written.
INSTANTIATE_TEST_SUITE_P(
    DaysFiles, Rotation,
    testing::Values(RotationCase{{}, 4, {{1, kEndOfWork}}}, RotationCase{{1}, 1, {{1, kEndOfWork}}},
                    RotationCase{{1, 2}, 5, {{1, "1"}, {2, "2"}, {3, kEndOfWork}}},
                    RotationCase{{2}, 3, {{2, "2"}, {3, kEndOfWork}}},
                    RotationCase{{1, 2, 3}, 3, {{1, "2"}, {2, "3"}, {3, kEndOfWork}}},
                    RotationCase{
                        {1, 2, 3, 4, 5}, 3, {{1, "2"}, {2, "3"}, {3, kEndOfWork}, {4, "4"}, {5, "5"}}},
                    // the moves stop at the missing number 3; the run appends to the existing 5
                    RotationCase{{1, 2, 4, 5}, 5, {{1, "2"}, {4, "4"}, {5, "5" + kEndOfWork}}}));

TEST_F(ReportMessageTest, TheFileIsChosenOncePerProcessAndKeepsItsDayPastMidnight) {
    EnableLog(3);
    // Moves the clock from 23:00 on the 5th to midnight on the 6th between the two rows.
    platform::SetLocalTimeForTest(Day(2024, 3, 5, 23));
    ReportMessage(71);
    platform::SetLocalTimeForTest(Day(2024, 3, 6, 0));
    ReportMessage(71);
    // Both rows go to the 5 March file, because the file chosen at the first row keeps its day.
    EXPECT_EQ(ReadFile(LogFile(1)), kEndOfWork + kEndOfWork);
    EXPECT_EQ(FilesInFolder(), std::set<std::string>{"Kestrom20240305(1).log"});
}

TEST_F(ReportMessageTest, ALogFileThatCannotBeCreatedIsReportedOnce) {
    // A plain file named blocker stands where the log folder's parent must be, so the folder
    // cannot be made.
    WriteFile(folder.File("blocker"), "a file, not a folder");
    EnableLog();
    Settings().SetPath(PathToLog, folder.Win("blocker\\logs"));
    ScriptedMessageBoxOwner owner;

    EXPECT_EQ(ReportMessage(25), -1);
    // The second row fails again without a new box: one box for two failures, and each row still
    // returns -1.
    EXPECT_EQ(ReportMessage(25), -1);
    const std::string path = folder.Win("blocker\\logs\\Kestrom20240305(1).log");
    ASSERT_EQ(owner.Boxes().size(), 1u);
    EXPECT_EQ(owner.Boxes()[0].text, "Невозможно создать лог-файл:\r\n" + path +
                                         "\r\nПроверьте права доступа по указанному пути или укажите другую "
                                         "директорию в настройках.");
    EXPECT_EQ(owner.Boxes()[0].caption, "Внимание");
    EXPECT_EQ(owner.Boxes()[0].style, 0x1010u);
}

TEST_F(ReportMessageTest, ALogFileThatCannotBeCreatedShowsNoBoxInAnUpdateRun) {
    WriteFile(folder.File("blocker"), "a file, not a folder");
    EnableLog();
    Settings().SetPath(PathToLog, folder.Win("blocker\\logs"));
    theApp.SetRunMode(rmUpdate);
    ScriptedMessageBoxOwner owner;
    EXPECT_EQ(ReportMessage(25), -1);
    EXPECT_TRUE(owner.Boxes().empty());
}

TEST_F(ReportMessageTest, TheLogFolderIsCreated) {
    EnableLog();
    Settings().SetPath(PathToLog, folder.Win("logs\\day"));
    ReportMessage(25);
    // Both missing folder levels are made.
    EXPECT_TRUE(fs::exists(folder.File("logs/day/Kestrom20240305(1).log")));
}

TEST_F(ReportMessageTest, TwoThreadsNeverMixWithinARow) {
    EnableLog();
    // Texts of 300 characters make each row long enough for mixed writes to show.
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    constexpr int kRows = 400;
    auto writer = [](const std::string& text) {
        for (int i = 0; i < kRows; ++i)
            ReportMessage(37, text.c_str());
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();

    // Row 37 has no line break: the rows follow each other, each one whole.
    const std::string log = ReadFile(LogFile(1));
    const std::string prefix = Utf8ToCp1251("    Получение базы ");
    // Each row is the prefix, 300 characters and " : ".
    const size_t rowSize = prefix.size() + a.size() + 3;
    ASSERT_EQ(log.size(), rowSize * 2 * kRows);
    int rowsOfA = 0;
    for (size_t pos = 0; pos < log.size(); pos += rowSize) {
        const std::string row = log.substr(pos, rowSize);
        ASSERT_TRUE(row == prefix + a + " : " || row == prefix + b + " : ") << "row at " << pos;
        // The rows of each text must number 400.
        rowsOfA += row[prefix.size()] == 'a';
    }
    EXPECT_EQ(rowsOfA, kRows);
}

// Two threads raise row 71 at the same moment, as the UI thread and the worker may.
void TwoThreadsRaiseTheirFirstRow() {
    // The latch releases both threads together, so both reach their first row, and the choice of
    // file, at once.
    std::latch start(2);
    auto writer = [&start] {
        start.arrive_and_wait();
        ReportMessage(71);
    };
    std::thread first(writer);
    std::thread second(writer);
    first.join();
    second.join();
}

TEST_F(ReportMessageTest, TwoThreadsAtTheirFirstRowRotateOnce) {
    EnableLog(3);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // ResetForTest makes the writer choose its file again, so each attempt rotates afresh.
        LogWriter::Instance().ResetForTest();
        for (const int n : {1, 2, 3})
            WriteFile(LogFile(n), std::to_string(n));
        TwoThreadsRaiseTheirFirstRow();
        // One rotation leaves 2 in file 1 and 3 in file 2; a second rotation would have moved them
        // again.
        ASSERT_EQ(ReadFile(LogFile(1)), "2") << "attempt " << attempt;
        ASSERT_EQ(ReadFile(LogFile(2)), "3") << "attempt " << attempt;
        ASSERT_EQ(ReadFile(LogFile(3)), kEndOfWork + kEndOfWork) << "attempt " << attempt;
    }
}

TEST_F(ReportMessageTest, TwoThreadsAtTheirFirstRowInAMissingFolderLoseNoLine) {
    EnableLog();
    for (int attempt = 0; attempt < 300; ++attempt) {
        LogWriter::Instance().ResetForTest();
        // A new folder name for each attempt makes both threads find the folder missing.
        const std::string logs = "logs" + std::to_string(attempt);
        Settings().SetPath(PathToLog, folder.Win(logs + "\\"));
        TwoThreadsRaiseTheirFirstRow();
        ASSERT_EQ(ReadFile(folder.File(logs + "/Kestrom20240305(1).log")), kEndOfWork + kEndOfWork)
            << "attempt " << attempt;
    }
}

} // namespace
