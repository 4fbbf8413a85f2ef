#include "app/ShowWindowServer.h"

#include "app/WindowMessage.h"
#include "platform/LocalSocket.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

#include <future>

namespace {

constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";
// A request is one short line; anything longer is not one of ours.
constexpr qint64 kMaxRequest = 64;

QString SocketPath(const std::string& title) {
    return QString::fromStdString(platform::LocalSocketPath(title));
}

// On the UI thread: the main window is shown as it stands; a minimised one stays minimised.
void ShowMainWindow() {
    if (auto* window = qobject_cast<QWidget*>(WindowMessage::MainWindow()))
        window->show();
}

void Answer(QLocalSocket* socket) {
    if (!socket->canReadLine() && socket->bytesAvailable() < kMaxRequest)
        return; // the rest of the line is still on its way
    const QByteArray request = socket->readLine(kMaxRequest);
    if (request == kRequest) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &ShowMainWindow, Qt::QueuedConnection);
        socket->write(kAnswer);
        socket->flush();
    }
    socket->disconnectFromServer();
}

// The listening thread: its own event loop serves the socket.
class ListenThread : public QThread {
public:
    ListenThread(QString path, std::promise<bool> started)
        : path(std::move(path)), started(std::move(started)) {}

protected:
    void run() override {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(path);
        const bool listening = server.listen(path);
        started.set_value(listening);
        if (!listening)
            return;
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { Answer(socket); });
                if (socket->bytesAvailable() > 0)
                    Answer(socket);
            }
        });
        exec();
        server.close(); // removes the socket file
    }

private:
    QString path;
    std::promise<bool> started;
};

} // namespace

ShowWindowServer::ShowWindowServer(const std::string& title) {
    const QString path = SocketPath(title);
    if (path.isEmpty())
        return; // the account has no folder of its own for it: nobody can ask
    std::promise<bool> started;
    std::future<bool> listenResult = started.get_future();
    thread = std::make_unique<ListenThread>(path, std::move(started));
    thread->start();
    // A thread that the system refused never runs, so it would never answer the promise.
    threadRefused = !thread->isRunning() && !thread->isFinished();
    if (!threadRefused)
        listening = listenResult.get();
}

ShowWindowServer::~ShowWindowServer() {
    if (thread && !threadRefused) {
        thread->quit();
        thread->wait();
    }
}

bool ShowWindowServer::AskToShow(const std::string& title, int timeoutMs) {
    const QString path = SocketPath(title);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < kMaxRequest && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    answer += socket.readAll(); // what came together with the end of the connection
    return answer == kAnswer;
}
