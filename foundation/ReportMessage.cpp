#include "foundation/ReportMessage.h"

#include "foundation/Helpers.h"
#include "foundation/LogWriter.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct MessageBoxRecord {
    std::uint32_t style;   // index into kBoxStyles
    std::uint32_t caption; // index into kCaptions
    const char* text;      // printf format
    std::uint32_t modes;   // bit 0 manual run, bit 1 -r, bit 2 -u
};

struct MessagePair {
    std::uint32_t box;
    std::uint32_t log;
};

constexpr int kLastBoxRow = 19;
constexpr int kFirstLogRow = 21;
constexpr int kLastLogRow = 74;
constexpr int kFirstPairRow = 76;
constexpr int kLastPairRow = 84;
constexpr int kFirstLateLogRow = 86;
constexpr int kLastLateLogRow = 89;
constexpr int kFirstLatePairRow = 90;
constexpr int kLastRow = 92;
// Row 74's argument is the downloader's collected error text: lines that the program composed,
// each outside piece escaped as it was added, so its line feeds are the program's own.
constexpr unsigned kRowOfComposedLines = 74;
constexpr std::uint32_t kNone = ~0u;
constexpr unsigned kSystemModal = 0x1000;

// The catalogue's texts are the program's own wording; they are written byte for byte as they
// stand here (converted to code page 1251 for the log file).
// clang-format off
constexpr const char* kCaptions[10] = {
    "Запуск программы",
    "Ошибка подключения к серверу",
    "Ошибка получения списка доступных обновлений",
    "Ошибка анализа списка обновлений",
    "Загрузка обновлений",
    "Распаковка обновлений",
    "Установка обновлений",
    "Проверка обновления баз",
    "Внимание",
    "Завершение работы",
};

// Records from 20 on, and log texts from 75 on, are shown through their paired rows only.
constexpr MessageBoxRecord kBoxRecords[23] = {
    /* 0 */ {0, 0, nullptr, 0},
    /* 1 */ {0, 0, "Маски версий баз данных программы отсутствуют. Обновление баз невозможно. Обратитесь в службу поддержки.", 3},
    /* 2 */ {0, 1, "Отсутствует подключение к сети или сервер обновлений не доступен.", 3},
    /* 3 */ {0, 2, "Список баз данных, доступных для обновления, в данный момент не доступен.", 3},
    /* 4 */ {0, 3, "Неверный формат списка обновлений баз данных.", 3},
    /* 5 */ {0, 4, "Невозможно создать каталог для загрузки обновлений с сервера.", 3},
    /* 6 */ {0, 4, "При загрузке обновлений возникли проблемы.\r\n%s", 3},
    /* 7 */ {0, 5, "Невозможно распаковать файлы обновлений", 3},
    /* 8 */ {2, 6, "Запущена программа, для которой производится обновление баз. Закройте программу и нажмите кнопку  «Повтор»", 7},
    /* 9 */ {0, 6, "Невозможно создать каталог для сохранения предыдущей версии базы.", 3},
    /* 10 */ {0, 6, "Невозможно создать каталог для подключаемых баз.", 3},
    /* 11 */ {1, 7, "Обнаружены новые базы: %u, обновления баз: %u", 3},
    /* 12 */ {1, 7, "Все зарегистрированные базы актуальны.", 3},
    /* 13 */ {1, 6, "Всего загружено баз: %u из %u\r\nВсего подключено баз: %u\r\nНе удалось загрузить баз: %u\r\nНе удалось распаковать баз: %u\r\nНе удалось подключить баз: %u", 3},
    /* 14 */ {0, 8, "Невозможно создать каталог для сохранения предыдущей версии базы. Укажите другую директорию.", 3},
    /* 15 */ {0, 8, "Невозможно создать каталог для загрузки обновлений с сервера. Укажите другую директорию.", 3},
    /* 16 */ {0, 8, "Невозможно создать каталог для хранения лог файлов. Укажите другую директорию.", 3},
    /* 17 */ {3, 9, "Вы действительно ходите прервать операцию %s и закрыть программу?", 3},
    /* 18 */ {0, 8, "Невозможно создать лог-файл:\r\n%s\r\nПроверьте права доступа по указанному пути или укажите другую директорию в настройках.", 3},
    /* 19 */ {0, 8, "Критическая ошибка - рекомендуется закрыть приложение!", 3},
    /* 20 */ {0, 0, "Программа не может быть запущена: каталог или файл блокировки нельзя использовать.\r\n%s\r\n%s", 3},
    /* 21 */ {0, 0, "Файл настроек %s не может быть прочитан: %s.\r\nИспользуются настройки по умолчанию. Программа не изменит этот файл: исправьте или удалите его.", 3},
    /* 22 */ {0, 8, "Не удается сохранить настройки в файл %s: %s.\r\nИзмененные настройки действуют до завершения работы программы.", 3},
};

// MB_ICONERROR | MB_OK, MB_ICONINFORMATION | MB_OK, MB_ICONERROR | MB_RETRYCANCEL,
// MB_ICONWARNING | MB_YESNO.
constexpr unsigned kBoxStyles[4] = {0x10, 0x40, 0x15, 0x34};

constexpr const char* kLogTexts[] = {
    /* 21 */ "        причина: %s\n",
    /* 22 */ "Ошибка. Маски версий баз данных программы отсутствуют или некорректно заданы.\n",
    /* 23 */ "Запуск программы обновления: %s\nВерсия программы: %s\nРежим запуска: %s\n",
    /* 24 */ "\nДата и время начала проверки: %s\n",
    /* 25 */ "Получение списка доступных баз...\n",
    /* 26 */ "    подключение к серверу %s установлено.\n",
    /* 27 */ "    подключение не установлено: отсутствует подключение к сети или сервер обновления не доступен в данный момент\n",
    /* 28 */ "    cписок баз успешно получен.\n",
    /* 29 */ "    список баз не получен: список доступных баз в данный момент не доступен.\n",
    /* 30 */ "Анализ списка обновлений…\n",
    /* 31 */ "    Ошибка. Список имеет неверный формат.\n",
    /* 32 */ "    База: %s    Код базы: %s    Дата обновления текущей базы: %s    Дата обновления базы на сервере: %s    Статус: %s\n",
    /* 33 */ "Новых баз: %u, обновлений: %u\n",
    /* 34 */ "Получение обновлений баз: %u,\tиз них: новых баз - %u, обновлений - %u\n",
    /* 35 */ "    Создан каталог для загрузки обновлений с сервера: %s\n",
    /* 36 */ "    Ошибка. Не могу создать каталог для загрузки обновлений с сервера: %s\n",
    /* 37 */ "    Получение базы %s : ",
    /* 38 */ "скачивание базы приостановлено(%u МБ загружено)\n                        ",
    /* 39 */ "получение завершено.\n",
    /* 40 */ "ошибка подключения к серверу обновлений.\n",
    /* 41 */ "ошибка при получении данных.\n",
    /* 42 */ "ошибка проверки контрольной суммы архива.\n",
    /* 43 */ "Получено обновлений баз: %u, количество нескаченных обновлений баз: %u.\n",
    /* 44 */ "    Извлечение базы из архива: %s в: %s - ",
    /* 45 */ "база извлечена.\n",
    /* 46 */ "ошибка. Не удается открыть архив, возможно неверный формат файла.\n",
    /* 47 */ "ошибка. Не удалось создать каталог: %s для распаковки содержимого архива: %s.\n",
    /* 48 */ "ошибка распаковки файлов архива.\n",
    /* 49 */ "ошибка. архив распакован, однако базы нужного типа в архиве не обнаружено.\n",
    /* 50 */ "Всего распаковано баз: %u, не удалось распаковать баз: %u.\n",
    /* 51 */ "Производится подключение баз: %u\n",
    /* 52 */ "    Обнаружена запущенная программа. Ожидание закрытия программы…\n",
    /* 53 */ "    Создан каталог для сохранения  предыдущих версий БД: %s.\n",
    /* 54 */ "    Ошибка. Не удается создать каталог для сохранения предыдущих версий БД: %s.\n",
    /* 55 */ "    Создан каталог для подключения БД: %s.\n",
    /* 56 */ "    Ошибка. Не удается создать каталог для подключения БД: %s.\n",
    /* 57 */ "    Создание резервной копии файла: %s - ",
    /* 58 */ "создана.\n",
    /* 59 */ "ошибка. Не удалось переместить файл в каталог резервных копий: %s.\n",
    /* 60 */ " >Подключение базы: %s\n",
    /* 61 */ "    База подключена из файла : %s.\n",
    /* 62 */ "    База пропускается: присутствует база с аналогичным шифром, новее данной(%s).\n",
    /* 63 */ "    База пропускается: присутствует база с аналогичным шифром(%s).\n",
    /* 64 */ "    Ошибка: не удается произвести подключение базы из файла - %s.\n",
    /* 65 */ "    Удалена база из каталога обновлений: %s.\n",
    /* 66 */ "    Ошибка. Не могу удалить базу из каталога обновлений: %s.\n",
    /* 67 */ "    Удален каталог обновлений: %s.\n",
    /* 68 */ "    Ошибка. Не могу удалить каталог обновлений: %s.\n",
    /* 69 */ "Создано резервных копий баз: %u, общим размером: %.0f КБ.\n",
    /* 70 */ "Всего загружено баз: %u из %u, всего подключено баз: %u, не удалось загрузить баз: %u, не удалось распаковать баз: %u, не удалось подключить баз: %u \n",
    /* 71 */ "Работа программы завершена.\n***",
    /* 72 */ "\n\nОперация %s прервана в связи с запросом на завершение работы.\n",
    /* 73 */ "Внимание! Предыдущий сеанс работы был аварийно завершен. Возможны ошибки в файловой системе.\n",
    /* 74 */ "При загрузке баз обнаружены следующие проблемы :\n%s\n",
    /* 75 */ "Ошибка. Программа не запущена: %s: %s.\n",
    /* 76 */ "Ошибка. Файл настроек %s не прочитан: %s. Используются настройки по умолчанию.\n",
    /* 77 */ "    Ошибка. Не удается сохранить настройки в файл %s: %s.\n",
};

constexpr MessagePair kPairs[kLastPairRow - kFirstPairRow + 1] = {
    /* 76 */ {kNone, kNone},
    /* 77 */ {1, 22},
    /* 78 */ {2, 27},
    /* 79 */ {3, 29},
    /* 80 */ {4, 31},
    /* 81 */ {11, 33},
    /* 82 */ {5, 36},
    /* 83 */ {8, 52},
    /* 84 */ {13, 70},
};

// Log rows added after the pairs: what became of a list or a file beyond what the rows above
// tell, the product that stayed open past the wait of an unattended run, and the exit code of a
// run that did not end well.
constexpr const char* kLateLogTexts[kLastLateLogRow - kFirstLateLogRow + 1] = {
    /* 86 */ "    список баз с сервера %s не получен: %s\n",
    /* 87 */ "    Ошибка. Не удается записать файл %s: %s\n",
    /* 88 */ "    Программа не закрыта в течение %u с: базы не подключены.\n",
    /* 89 */ "Код завершения программы: %d.\n",
};

// Pairs added after them: a lock that was refused, a settings file that cannot be read, and one
// that cannot be written.
constexpr MessagePair kLatePairs[kLastRow - kFirstLatePairRow + 1] = {
    /* 90 */ {20, 75},
    /* 91 */ {21, 76},
    /* 92 */ {22, 77},
};
// clang-format on

// The catalogue's printf formatting, with every string argument's control characters escaped
// first: what comes from outside must not start a line of its own in the log or a box. The
// format's own line breaks and tabs are the catalogue's and stay. Knows the conversions that the
// catalogue uses (s, d, i, u, x, X, o, f, e, g with flags, width, precision and l or ll); the
// text ends at any other.
std::string FormatRow(const char* format, va_list args, bool composedLines) {
    std::string out;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '.')
            for (++p; std::isdigit(static_cast<unsigned char>(*p));)
                ++p;
        int longs = 0;
        for (; *p == 'l' && longs < 2; ++p)
            ++longs;
        const char conversion = *p;
        if (conversion == '\0')
            break;
        const std::string spec(start, ++p);
        switch (conversion) {
        case 's': {
            const char* text = va_arg(args, const char*);
            out += FormatString(spec.c_str(),
                                EscapeControlCharacters(text ? text : "(null)", composedLines).c_str());
            break;
        }
        case 'd':
        case 'i':
            out += longs == 2   ? FormatString(spec.c_str(), va_arg(args, long long))
                   : longs == 1 ? FormatString(spec.c_str(), va_arg(args, long))
                                : FormatString(spec.c_str(), va_arg(args, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            out += longs == 2   ? FormatString(spec.c_str(), va_arg(args, unsigned long long))
                   : longs == 1 ? FormatString(spec.c_str(), va_arg(args, unsigned long))
                                : FormatString(spec.c_str(), va_arg(args, unsigned));
            break;
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            out += FormatString(spec.c_str(), va_arg(args, double));
            break;
        default:
            return out;
        }
    }
    return out;
}

// Chooses the run's log file; a file that cannot be created is reported once, since the path
// stays chosen for the rest of the process.
void OpenLogFile() {
    SettingsAccess* settings = theApp.GetSettings();
    const int setting = settings->GetInt(MaxLogFiles, 1);
    if (setting == 0)
        return;
    unsigned n = static_cast<unsigned>(setting);
    if (n > 999)
        n = 999;
    const std::string folder = settings->GetPath(PathToLog).value_or(std::string());
    LogWriter& writer = LogWriter::Instance();
    const std::optional<std::string> path = writer.OpenLogFile(n, folder);
    if (!path)
        return;
    // The empty append creates a missing file.
    errno = 0;
    if (!writer.Append({})) {
        const int error = errno;
        ReportMessage(18, path->c_str());
        theApp.ReportLogNotWritable(*path, writer.FolderFault(), error);
    }
}

void WriteLogPart(const char* format, va_list args, bool composedLines) {
    if (theApp.GetSettings()->GetInt(LogEnabled, 0) == 0)
        return;
    LogWriter& writer = LogWriter::Instance();
    if (!writer.HasFile()) {
        OpenLogFile();
        if (!writer.HasFile())
            return;
    }
    writer.Append(FormatRow(format, args, composedLines));
}

const MessagePair* PairOf(unsigned row) {
    if (row >= kFirstPairRow && row <= kLastPairRow)
        return &kPairs[row - kFirstPairRow];
    if (row >= kFirstLatePairRow && row <= kLastRow)
        return &kLatePairs[row - kFirstLatePairRow];
    return nullptr;
}

// The result of a box that is not shown: the manual and -r runs take it as confirmed.
int HiddenBoxResult(tRunMode mode) {
    return mode == rmUpdate ? -1 : 1;
}

int ShowBoxPart(const MessageBoxRecord& record, va_list args) {
    if (record.caption >= std::size(kCaptions) || record.style >= std::size(kBoxStyles))
        return 0;
    const tRunMode mode = theApp.GetRunMode();
    if ((record.modes & (1u << static_cast<unsigned>(mode))) == 0)
        return HiddenBoxResult(mode);
    platform::MessageBoxOwner* owner = theApp.GetMainWindow();
    if (owner == nullptr)
        return HiddenBoxResult(mode);
    return owner->ShowMessageBox(FormatRow(record.text, args, false), kCaptions[record.caption],
                                 kBoxStyles[record.style] | kSystemModal);
}

} // namespace

int ReportMessage(int row, ...) {
    // Taken as unsigned, a negative row lies above every table and is refused with them.
    const auto r = static_cast<unsigned>(row);
    const MessageBoxRecord* box = nullptr;
    const char* logText = nullptr;
    if (r <= kLastBoxRow) {
        box = &kBoxRecords[r];
    } else if (r >= kFirstLogRow && r <= kLastLogRow) {
        logText = kLogTexts[r - kFirstLogRow];
    } else if (r >= kFirstLateLogRow && r <= kLastLateLogRow) {
        logText = kLateLogTexts[r - kFirstLateLogRow];
    } else if (const MessagePair* pair = PairOf(r); pair != nullptr && pair->box != kNone) {
        box = &kBoxRecords[pair->box];
        logText = kLogTexts[pair->log - kFirstLogRow];
    }
    // Numbers without an entry (20, 75, 85, above 92, and the unused 0 and 76) are refused.
    if ((box == nullptr || box->text == nullptr) && logText == nullptr)
        return 0;

    va_list args;
    if (logText != nullptr) {
        va_start(args, row);
        WriteLogPart(logText, args, r == kRowOfComposedLines);
        va_end(args);
    }
    if (box == nullptr)
        return -1;
    va_start(args, row);
    const int result = ShowBoxPart(*box, args);
    va_end(args);
    return result;
}
