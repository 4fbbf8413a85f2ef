// Whether a display answers, tried as a client connects: a Wayland socket on which a compositor
// listens, one that a compositor left behind, and X displays that nobody serves. A live X server
// is the program tests' (Xvfb).
#include "app/DisplayProbe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kStale = -1;

// A Unix socket at `path` that listens with this backlog; with kStale it is closed at once, as a
// compositor that has ended leaves its socket file behind.
int BindSocket(const fs::path& path, int backlog) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (backlog == kStale) {
        ::close(fd);
        return -1;
    }
    EXPECT_EQ(::listen(fd, backlog), 0);
    return fd;
}

class WaylandDisplay : public testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime.Native().c_str(), 1); }
    void TearDown() override {
        if (listener >= 0)
            ::close(listener);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    testsupport::TempFolder runtime;
    int listener = -1;
};

TEST_F(WaylandDisplay, AnswersWhereACompositorListensByNameOrByPath) {
    listener = BindSocket(runtime.Native() / "wayland-1", 16);
    EXPECT_EQ(DisplayProbe::WaylandSocketPath("wayland-1"), (runtime.Native() / "wayland-1").string());
    EXPECT_TRUE(DisplayProbe::WaylandDisplayAnswers("wayland-1"));
    EXPECT_TRUE(DisplayProbe::WaylandDisplayAnswers((runtime.Native() / "wayland-1").string()));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(DisplayProbe::WaylandDisplayAnswers("wayland-1")) << "a name needs XDG_RUNTIME_DIR";
    EXPECT_TRUE(DisplayProbe::WaylandDisplayAnswers((runtime.Native() / "wayland-1").string()));
}

// A compositor that takes no more connections: the try must not wait for it.
TEST_F(WaylandDisplay, DoesNotAnswerWhereTheQueueOfConnectionsIsFull) {
    const fs::path path = runtime.Native() / "wayland-busy";
    listener = BindSocket(path, 0);
    int answered = 0;
    for (int i = 0; i < 8; ++i)
        answered += DisplayProbe::WaylandDisplayAnswers(path.string()) ? 1 : 0;
    EXPECT_LT(answered, 8);
}

TEST_F(WaylandDisplay, DoesNotAnswerWhereNobodyListens) {
    BindSocket(runtime.Native() / "wayland-stale", kStale);
    EXPECT_FALSE(DisplayProbe::WaylandDisplayAnswers("wayland-stale"));
    EXPECT_FALSE(DisplayProbe::WaylandDisplayAnswers("wayland-missing"));
    EXPECT_FALSE(DisplayProbe::WaylandDisplayAnswers(""));
}

TEST(XDisplay, DoesNotAnswerWhereNoServerListens) {
    EXPECT_FALSE(DisplayProbe::XDisplayAnswers(""));
    EXPECT_FALSE(DisplayProbe::XDisplayAnswers("not a display"));
    // Display numbers that no server of the tests takes.
    EXPECT_FALSE(DisplayProbe::XDisplayAnswers(":65000"));
}

} // namespace
