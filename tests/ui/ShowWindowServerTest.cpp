/*
 * Checks the local-socket server through which a running copy is asked to show its window. A
 * request under the same title is answered, even while the asking thread's peer handles no events.
 * No answer comes once the server is gone, for another title, or for any request other than
 * showing. A leftover file at the socket path does not stop a new server from listening. The
 * fixture points the named-mutex folder at a fresh temporary folder, so every socket path derived
 * from the title lands there, and resets it afterwards.
 */
#include "app/ShowWindowServer.h"

#include "platform/LocalSocket.h"
#include "platform/NamedMutex.h"
#include "support/EngineTest.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr char kTitle[] = "Заголовок окна";

class ShowWindowServerTest : public testing::Test {
protected:
    // Socket paths are derived inside the folder set here, so each test starts from an empty
    // folder of its own.
    void SetUp() override { platform::NamedMutex::SetFolderForTest(sockets.Native().string()); }
    void TearDown() override { platform::NamedMutex::SetFolderForTest(""); }
    testsupport::TempFolder sockets;
};

TEST_F(ShowWindowServerTest, AnswersWhileTheUiThreadIsBusy) {
    ShowWindowServer server(kTitle);
    ASSERT_TRUE(server.IsListening());
    bool answered = false;
    // This thread handles no events while the other one asks.
    std::thread second([&] { answered = ShowWindowServer::AskToShow(kTitle, 5000); });
    second.join();
    EXPECT_TRUE(answered);
}

TEST_F(ShowWindowServerTest, NobodyListeningIsNoAnswer) {
    EXPECT_FALSE(ShowWindowServer::AskToShow(kTitle, 1000));
    {
        ShowWindowServer server(kTitle);
    }
    // Leaving the inner scope destroys the server, and with it the socket goes too: nothing
    // answers and the path no longer exists.
    EXPECT_FALSE(ShowWindowServer::AskToShow(kTitle, 1000)) << "the socket goes with the server";
    EXPECT_FALSE(std::filesystem::exists(platform::LocalSocketPath(kTitle)));
}

// The locks lie in the home folder, whose name may leave no room for the window title.
TEST(ShowWindowServerInALongFolder, AnswersUnderADigestOfTheTitle) {
    testsupport::TempFolder base;
    const std::filesystem::path folder = base.Native() / std::string(40, 'h');
    std::filesystem::create_directory(folder);
    platform::NamedMutex::SetFolderForTest(folder.string());
    const std::string title = "Trelvane - обновление сметно-нормативных баз";
    // Even under a 40-character folder name, the path derived for this long title stays within 107
    // characters.
    EXPECT_LE(platform::LocalSocketPath(title).size(), 107u);
    {
        ShowWindowServer server(title);
        EXPECT_TRUE(server.IsListening());
        EXPECT_TRUE(ShowWindowServer::AskToShow(title, 5000));
        // A different title gives a different path, so nothing answers it within the second.
        EXPECT_FALSE(ShowWindowServer::AskToShow("Другое окно", 1000));
    }
    // This test has no fixture, so it restores the folder itself.
    platform::NamedMutex::SetFolderForTest("");
}

TEST_F(ShowWindowServerTest, TakesOverTheSocketOfACopyThatDied) {
    // A plain file is left where the socket belongs, as after a copy that ended without removing
    // it, and the server must still listen there.
    testsupport::WriteFile(platform::LocalSocketPath(kTitle), "stale");
    ShowWindowServer server(kTitle);
    EXPECT_TRUE(server.IsListening());
    EXPECT_TRUE(ShowWindowServer::AskToShow(kTitle, 5000));
}

TEST_F(ShowWindowServerTest, AnotherRequestIsNotAnswered) {
    ShowWindowServer server(kTitle);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(platform::LocalSocketPath(kTitle)));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("hide\n");
    socket.waitForBytesWritten(5000);
    socket.waitForReadyRead(2000);
    // After a "hide" request the server sends nothing within two seconds, so readAll gives an
    // empty array.
    EXPECT_EQ(socket.readAll(), QByteArray());
}

} // namespace
