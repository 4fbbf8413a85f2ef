#include "engine/BasesDownloader.h"

#include "engine/ArchiveUnpacking.h"
#include "engine/DownloadResults.h"
#include "engine/HttpDownloadChannel.h"
#include "engine/RoomKeeper.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/MD5Provider.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"
#include "platform/AsciiText.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>

namespace {

constexpr auto kStopWait = std::chrono::milliseconds(5000);

std::atomic<int> g_threadStartsLeft{-1}; // -1: no limit (tests only)

constexpr const char* kChannelFailure = "При скачивании файла %s произошла ошибка : %s\n";
constexpr const char* kFileFailure = "При работе со скаченным файлом %s произошла ошибка : %s\n";
constexpr const char* kOtherFailure =
    "При работе со скачиваемым файлом %s произошел сбой, возможная ошибка : %s\n";

// The text of a system error code: "неизвестная ошибка" for 0, none for a code that the system
// has no text of its own for.
std::optional<std::string> SystemMessage(int code) {
    if (code == 0)
        return std::string("неизвестная ошибка");
    return platform::SystemErrorText(code);
}

// A name that would put the file outside the job's folder: absolute, on a drive, or with "..".
bool LeavesFolder(const std::string& name) {
    return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || platform::PathHasDrive(name) ||
           platform::HasParentStep(name);
}

// A text of the channel's from outside (a reason phrase, the HTTP client's error) as a cause
// quotes it: without the session's secrets, and bounded.
std::string Quoted(const HttpDownloadChannel& channel, const std::string& outside) {
    return BoundOutsideText(channel.WithoutCredentials(outside));
}

// A request's part of a cause: what went wrong (the program's words, with any text from outside
// already quoted), then what was asked and through which proxy, each without its user
// information.
std::string RequestCause(const HttpDownloadChannel& channel, const std::string& what) {
    std::string text = what + " (запрос: " + channel.GetUrl();
    if (const std::string proxy = channel.GetProxy(); !proxy.empty()) {
        text += ", прокси-сервер: " + proxy;
        if (const std::string bypass = channel.GetBypass(); !bypass.empty())
            text += ", без прокси-сервера для: " + bypass;
    }
    return text + ")";
}

std::string StatusCause(const HttpDownloadChannel& channel) {
    const long status = channel.GetStatus();
    if (status == 0)
        return RequestCause(channel, "ответ не получен");
    const std::string reason = channel.GetReason();
    return RequestCause(channel, "ответ " + std::to_string(status) +
                                     (reason.empty() ? "" : " " + Quoted(channel, reason)));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

struct BasesDownloader::Shared {
    std::atomic<std::int32_t> mbWritten{0};
    std::atomic<std::int32_t> itemIndex{0};
    std::atomic<std::int32_t> state{wsIdle};
    std::string errors;
    DownloadTask task;
    std::vector<FailureCause> causes; // one per item of the job, written by the worker

    // Set by the worker after its last change of the state; Stop's bounded wait looks at it.
    std::mutex endLock;
    std::condition_variable endSignal;
    bool ended = true;
    // Stop or the destructor gave up waiting: the worker writes no row and no file any more.
    std::atomic<bool> abandoned{false};

    bool Stopping() const { return state.load() == wsStopping; }

    template <class... Args> void Log(int row, Args... args) {
        if (!abandoned.load())
            ReportMessage(row, args...);
    }
};

BasesDownloader::BasesDownloader() : shared(std::make_shared<Shared>()) {}

BasesDownloader::~BasesDownloader() {
    Stop();
    if (thread.joinable()) {
        // Its share of the job keeps everything it still touches alive until it ends.
        thread.detach();
    }
}

void BasesDownloader::ReapWorker() {
    // While a worker thread is held, only the worker itself sets wsIdle, as its last access.
    if (!thread.joinable() || shared->state.load() != wsIdle)
        return;
    thread.join();
    if (clearItemsWhenEnded) {
        shared->task.items.clear();
        shared->causes.clear();
        clearItemsWhenEnded = false;
    }
}

bool BasesDownloader::Prepare(const DownloadTask& task) {
    ReapWorker();
    if (shared->state.load() != wsIdle)
        return false;
    shared->task = task;
    shared->causes.assign(task.items.size(), FailureCause{});
    shared->errors.clear();
    // The counters of the job before must not be read as this job's before its worker has
    // reset them.
    shared->mbWritten.exchange(0);
    shared->itemIndex.exchange(0);
    shared->state.exchange(wsPrepared);
    return true;
}

bool BasesDownloader::Start() {
    ReapWorker();
    if (shared->state.load() == wsPrepared) {
        if (thread.joinable())
            return false; // this job's worker is already on its way
        {
            std::lock_guard lock(shared->endLock);
            shared->ended = false;
        }
        shared->abandoned = false; // the worker given up on before has ended (ReapWorker)
        try {
            if (g_threadStartsLeft == 0)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            thread = std::thread(&BasesDownloader::ThreadProc, shared);
            if (g_threadStartsLeft > 0)
                --g_threadStartsLeft;
        } catch (const std::system_error&) {
            std::lock_guard lock(shared->endLock);
            shared->ended = true;
            return false;
        }
        return true;
    }
    std::int32_t paused = wsPaused;
    if (!shared->state.compare_exchange_strong(paused, wsRunning))
        return false;
    shared->state.notify_all();
    return true;
}

void BasesDownloader::LimitThreadStartsForTest(int starts) {
    g_threadStartsLeft = starts;
}

void BasesDownloader::Pause() {
    std::int32_t running = wsRunning;
    shared->state.compare_exchange_strong(running, wsPaused);
}

void BasesDownloader::Stop() {
    shared->state.exchange(wsStopping);
    shared->state.notify_all(); // ends a pause wait
    if (thread.joinable()) {
        std::unique_lock lock(shared->endLock);
        if (!shared->endSignal.wait_for(lock, kStopWait, [this] { return shared->ended; })) {
            // The worker still uses the items; they go once it has set wsIdle (ReapWorker).
            shared->abandoned = true;
            clearItemsWhenEnded = true;
            return;
        }
        lock.unlock();
        thread.join();
    }
    clearItemsWhenEnded = false;
    shared->task.items.clear();
    shared->causes.clear();
    shared->state.exchange(wsIdle);
}

bool BasesDownloader::GetResults(DownloadResults* results) {
    ReapWorker();
    if (shared->state.load() != wsIdle)
        return false;
    if (!results)
        return true;
    results->results.clear();
    for (const auto& item : shared->task.items)
        results->results.push_back(item.name);
    results->errors = shared->errors;
    results->causes = shared->causes;
    return true;
}

std::int32_t BasesDownloader::GetMbWritten() const {
    return shared->mbWritten.load();
}
std::int32_t BasesDownloader::GetItemIndex() const {
    return shared->itemIndex.load();
}
BasesDownloader::tWorkState BasesDownloader::GetState() const {
    return static_cast<tWorkState>(shared->state.load());
}

unsigned BasesDownloader::ThreadProc(std::shared_ptr<Shared> keep) {
    Shared& s = *keep;
    try {
        // Not over a stop that came before the worker got going.
        std::int32_t prepared = wsPrepared;
        s.state.compare_exchange_strong(prepared, wsRunning);
        s.mbWritten.exchange(0);
        const size_t count = s.task.items.size();
        s.itemIndex.exchange(0);
        while (static_cast<size_t>(s.itemIndex.load()) < count) {
            if (s.Stopping())
                throw ekReceive;
            DownloadItem& item = s.task.items[static_cast<size_t>(s.itemIndex.load())];
            const bool full = s.task.fullMode;
            if (full)
                s.Log(37, item.name.c_str());
            int r = DownloadFile(s);
            if (s.abandoned.load())
                break;
            const std::string path = s.task.folder + item.name;
            item.name.clear();
            // Opened once, not through a link: the archive unpacked is the file whose digest was
            // checked, whatever is done to its name in between.
            platform::File file;
            bool opened = false;
            bool verified = false;
            if (r == 0) {
                opened = file.OpenForReading(path, true);
                verified = item.md5.empty() ||
                           (opened &&
                            platform::EqualsAsciiNoCase(item.md5, GetFileMD5(file, MD5Provider::Instance(),
                                                                             [&s] { return s.Stopping(); })));
                // A stop heard during the digest fails the file as a stop during its download does.
                if (s.Stopping())
                    r = ekReceive;
            }
            if (r == 0) {
                if (verified) {
                    item.name = path;
                    if (full) {
                        s.Log(39);
                        if (!UnpackArchive(s, item.name, opened ? &file : nullptr))
                            item.name = "*";
                    }
                } else {
                    s.Log(42);
                    s.causes[static_cast<size_t>(s.itemIndex.load())].notTaken =
                        "it does not have the MD5 digest that the list gives";
                }
            } else if (r == 1) {
                item.name = "?";
                if (full)
                    s.Log(40);
            } else if (full) {
                s.Log(41);
            }
            // The person reading the log must tell a wrong proxy password from a dead server.
            if (const FailureCause& cause = s.causes[static_cast<size_t>(s.itemIndex.load())];
                full && r != 0 && !cause.Empty())
                s.Log(21, cause.Text().c_str());
            s.itemIndex.fetch_add(1);
        }
    } catch (...) {
    }
    s.state.exchange(wsIdle);
    s.state.notify_all();
    {
        std::lock_guard lock(s.endLock);
        s.ended = true;
    }
    s.endSignal.notify_all();
    return 0;
}

// How a file's download fails: the kind thrown, with what its error line and its cause tell.
struct BasesDownloader::Failing {
    FailureCause& cause;
    int lastError = 0;   // the code of the system call that failed, 0 when none did
    std::string message; // the error line's own text, when it is not the system's

    [[noreturn]] void Kind(tErrKinds kind, int error) {
        lastError = error;
        throw kind;
    }
    [[noreturn]] void File(const std::string& path, int error) {
        cause.file = path;
        cause.reason = SystemMessage(error).value_or("код ошибки " + std::to_string(error));
        Kind(ekReceive, error);
    }
    [[noreturn]] void Answer(const HttpDownloadChannel& channel) {
        cause.request = StatusCause(channel);
        Kind(ekReceive, 0);
    }
    // An archive never fills the disk, whatever size the list gives or none: it keeps the
    // reserve that unpacking keeps.
    [[noreturn]] void Room(const std::string& path, const RoomKeeper& room) {
        cause.file = path;
        cause.reason = room.ReserveText();
        message = cause.reason;
        throw ekReceive;
    }
};

namespace {

// The position of the item's list source in the list-source map, which is that of its folder
// URL in the job; none when the map has no such source.
std::optional<std::size_t> SourceIndex(const DownloadTask& task, const std::string& source) {
    std::size_t index = 0;
    for (const auto& entry : theApp.GetSettings()->GetListUrls()) {
        if (entry.second == source)
            return index < task.urls.size() ? std::optional(index) : std::nullopt;
        ++index;
    }
    return std::nullopt;
}

} // namespace

int BasesDownloader::DownloadFile(Shared& s) {
    const DownloadItem& item = s.task.items[static_cast<size_t>(s.itemIndex.load())];
    if (item.name.empty())
        return 4;

    HttpDownloadChannel channel;
    int result = 1;
    const std::string finalPath = s.task.folder + item.name;
    const std::string tempPath = finalPath + ".tmp";
    FilePtr temp;
    // Only a name that stays inside the job's folder may lead to a file operation, clean-up included.
    bool tempIsOurs = false;
    const char* format = nullptr;
    FailureCause& cause = s.causes[static_cast<size_t>(s.itemIndex.load())];
    cause = FailureCause{};
    Failing failing{cause, 0, {}};

    try {
        // Both list files are published as ".dbinfo.xml" in their own folders.
        static const std::regex listFile("^\\.dbinfo.*\\.xml$");
        const std::string remote = std::regex_match(item.name, listFile) ? ".dbinfo.xml" : item.name;
        const std::optional<std::size_t> source = SourceIndex(s.task, item.source);
        if (!source || LeavesFolder(item.name))
            failing.Kind(ekReceive, 0);
        // A stop is noticed within about a second even while a block trickles in.
        channel.SetAbortTest([&s] { return s.state.load() == wsStopping; });
        channel.SetBodyLimit(item.maxBytes);
        channel.SetListedSize(item.listedSize);
        if (!channel.Open(s.task.urls[*source], remote)) {
            cause.request = RequestCause(channel, "адрес не распознан");
            failing.Kind(ekConnect, 0);
        }

        tempIsOurs = true;
        platform::DeleteFile(tempPath); // a leftover of an earlier run
        // Made anew and exclusively, the user's alone: what the delete could not remove
        // (another account's file or link in a shared folder) is never opened, and nobody else
        // can rewrite the archive between its digest and its unpacking.
        temp.reset(platform::CreateNewFile(tempPath));
        if (!temp)
            failing.File(tempPath, errno);
        std::optional<RoomKeeper> room;
        if (s.task.fullMode) {
            room.emplace(s.task.folder);
            room->BeginEntry(-1);
        }
        result = 2;
        if (!channel.SendRequest())
            failing.Answer(channel);
        ReceiveBlocks(s, channel, temp.get(), room ? &*room : nullptr, tempPath, failing);
        // A worker that the downloader gave up on leaves nothing behind but what it had before.
        if (s.abandoned.load())
            failing.Kind(ekReceive, 0);
        // A failed close may have lost the last bytes: such a file must not take the final name.
        if (std::fclose(temp.release()) != 0)
            failing.File(tempPath, errno);
        // The rename alone replaces an older file, read-only or not, and changes the mode of no
        // file: what stands at the final name may be another name of someone else's file.
        if (!platform::MoveFileReplace(tempPath, finalPath, true))
            failing.File(finalPath, errno);
        result = 0;
    } catch (const HttpDownloadChannel::ERR& e) {
        if (s.state.load() == wsStopping) {
            // The channel gave up on behalf of the stop: the stop's own failure.
            format = kFileFailure;
            result = ekReceive;
        } else {
            format = kChannelFailure;
            failing.message = Quoted(channel, e.what());
            cause.request = RequestCause(channel, failing.message);
        }
    } catch (tErrKinds kind) {
        format = kFileFailure;
        result = kind;
    } catch (...) {
        // lastError stays what a failed call recorded: errno may be left over from anything.
        format = kOtherFailure;
    }
    if (format) {
        const std::string message =
            failing.message.empty() ? SystemMessage(failing.lastError).value_or("") : failing.message;
        // The collected text is logged as lines of its own: what came from outside is escaped
        // here, where the line is made.
        if (!message.empty())
            s.errors += FormatString(format, EscapeControlCharacters(finalPath).c_str(),
                                     EscapeControlCharacters(message).c_str());
    }
    temp.reset();
    if (tempIsOurs)
        platform::DeleteFile(tempPath);
    return result;
}

void BasesDownloader::ReceiveBlocks(Shared& s, HttpDownloadChannel& channel, std::FILE* temp,
                                    RoomKeeper* room, const std::string& tempPath, Failing& failing) {
    for (std::uint32_t k = 0;; ++k) {
        if (s.state.load() == wsPaused) {
            channel.CloseRequest();
            s.Log(38, static_cast<unsigned>(k));
            for (std::int32_t now = s.state.load(); now == wsPaused; now = s.state.load())
                s.state.wait(now);
            if (!channel.SendRequest(k))
                failing.Answer(channel);
        }
        if (s.state.load() == wsStopping)
            failing.Kind(ekReceive, 0);
        const size_t n = channel.ReadBlock(k);
        if (room && !room->Allows(n))
            failing.Room(tempPath, *room);
        if (std::fwrite(channel.GetBuffer(), 1, n, temp) != n)
            failing.File(tempPath, errno);
        s.mbWritten.fetch_add(1);
        if (n < HttpDownloadChannel::kBlockSize)
            return;
    }
}

bool BasesDownloader::UnpackArchive(Shared& s, std::string& text, const platform::File* archive) {
    const DownloadItem& item = s.task.items[static_cast<size_t>(s.itemIndex.load())];
    return ::UnpackArchive(
        text, s.task.folder, item.type, &s.abandoned, &s.errors, archive, [&s] { return s.Stopping(); },
        &s.causes[static_cast<size_t>(s.itemIndex.load())].notTaken);
}

std::string FailureCause::Text() const {
    if (!request.empty())
        return request;
    return file.empty() ? std::string() : "не удается записать файл " + file + ": " + reason;
}

BasesDownloader::tItemResult DownloadResults::GetItemResult(unsigned index) const {
    if (index >= results.size())
        return BasesDownloader::irNoItem;
    const std::string& text = results[index];
    if (text.empty())
        return BasesDownloader::irFailed;
    if (text[0] == '?')
        return BasesDownloader::irNoConnection;
    if (text[0] == '*')
        return BasesDownloader::irNotUnpacked;
    return BasesDownloader::irDone;
}
