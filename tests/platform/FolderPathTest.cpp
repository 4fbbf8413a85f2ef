// The folders that the program fills and the path to them: every folder from the root down must
// be the user's or root's and writable by others only when sticky (a private group counting as
// the user), the last level the user's alone; links are followed only where nobody else could
// have put them. The check runs as an account of its own (with a private group) while another
// account of the workstation owns or shares the folders in the way.
#include "platform/FileSystem.h"
#include "platform/FolderOwner.h"
#include "platform/FolderWalk.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::OwnFolderFault;
using testsupport::ThrowawayAccount;

enum class Owner { kUser, kRoot, kOther };
enum class Group {
    kUsersPrivate,   // the user's own group, which nobody else has
    kOthersPrivate,  // the other account's group, which the user does not have
    kListsAnother,   // a group that lists the user and the other account, primary group of nobody
    kAnothersPrimary // a group that lists the user and is another account's primary group
};

// The accounts and groups of the workstation.
struct Accounts {
    const ThrowawayAccount& user;
    const ThrowawayAccount& other;
    gid_t listsAnother;
    gid_t anothersPrimary;

    uid_t UidOf(Owner owner) const {
        return owner == Owner::kUser ? user.Uid() : owner == Owner::kRoot ? 0 : other.Uid();
    }
    gid_t GidOf(Group group) const {
        switch (group) {
        case Group::kUsersPrivate:
            return user.Gid();
        case Group::kOthersPrivate:
            return other.Gid();
        case Group::kListsAnother:
            return listsAnother;
        case Group::kAnothersPrimary:
            return anothersPrimary;
        }
        return user.Gid();
    }
};

void MakeFolder(const fs::path& folder, const Accounts& a, Owner owner, mode_t mode,
                Group group = Group::kUsersPrivate) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), a.UidOf(owner), a.GidOf(group)), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

void MakeLink(const fs::path& link, const fs::path& target, const Accounts& a, Owner owner) {
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), a.UidOf(owner), a.GidOf(Group::kUsersPrivate)), 0);
}

// One shape of a path. `build` prepares it in the case's own folder and gives the folder to
// make (as the day's folder would be); the fault is expected at `at` (relative to the case's
// folder; empty: the folder to make), above the last level or at it.
struct Shape {
    const char* name;
    std::function<fs::path(const fs::path& row, const Accounts&)> build;
    OwnFolderFault fault;
    const char* at = "";
    bool above = true;
};

// A folder above the day's folder, shaped by owner, mode and group.
std::function<fs::path(const fs::path&, const Accounts&)> Above(Owner owner, mode_t mode,
                                                                Group group = Group::kUsersPrivate) {
    return [=](const fs::path& row, const Accounts& a) {
        MakeFolder(row / "shape", a, owner, mode, group);
        return row / "shape" / "20261216";
    };
}

// The day's folder itself, there before the run.
std::function<fs::path(const fs::path&, const Accounts&)> Day(Owner owner, mode_t mode,
                                                              Group group = Group::kUsersPrivate) {
    return [=](const fs::path& row, const Accounts& a) {
        MakeFolder(row / "20261216", a, owner, mode, group);
        return row / "20261216";
    };
}

// A link above the day's folder, to `target` (relative to the case's folder, or relative to the
// link when `relative`), which `prepare` makes.
std::function<fs::path(const fs::path&, const Accounts&)>
LinkAbove(Owner linkOwner, const char* target, std::function<void(const fs::path&, const Accounts&)> prepare,
          bool relative = false) {
    return [=](const fs::path& row, const Accounts& a) {
        prepare(row, a);
        MakeLink(row / "link", relative ? fs::path(target) : row / target, a, linkOwner);
        return row / "link" / "20261216";
    };
}

void UsersFolder(const fs::path& row, const Accounts& a) {
    MakeFolder(row / "target", a, Owner::kUser, 0755);
}

constexpr auto kNone = OwnFolderFault::kNone;
constexpr auto kOther = OwnFolderFault::kOtherAccount;
constexpr auto kWritable = OwnFolderFault::kWritableByOthers;

const Shape kShapes[] = {
    // Folders above the day's folder.
    {"UsersOwn", Above(Owner::kUser, 0755), kNone},
    {"RootsStickyForEveryone", Above(Owner::kRoot, 01777), kNone},
    {"UsersStickyForEveryone", Above(Owner::kUser, 01777), kNone},
    {"RootsOfTheUsersPrivateGroup", Above(Owner::kRoot, 0775, Group::kUsersPrivate), kNone},
    {"RootsTheUserMayNotWrite", Above(Owner::kRoot, 0755), OwnFolderFault::kCannotCreate, "", false},
    {"OthersStickyForEveryone", Above(Owner::kOther, 01777), kOther, "shape"},
    {"OthersWritableByItAlone", Above(Owner::kOther, 0755), kOther, "shape"},
    {"RootsWritableByEveryone", Above(Owner::kRoot, 0777), kWritable, "shape"},
    {"RootsOfTheOthersGroup", Above(Owner::kRoot, 02775, Group::kOthersPrivate), kWritable, "shape"},
    {"UsersOfAGroupThatListsAnother", Above(Owner::kUser, 0775, Group::kListsAnother), kWritable, "shape"},
    {"UsersOfAnothersPrimaryGroup", Above(Owner::kUser, 0775, Group::kAnothersPrimary), kWritable, "shape"},
    {"MissingLevels",
     [](const fs::path& row, const Accounts& a) {
         MakeFolder(row, a, Owner::kUser, 0755);
         return row / "missing" / "more" / "20261216";
     },
     kNone},
    {"AFileAbove",
     [](const fs::path& row, const Accounts&) {
         testsupport::WriteFile(row / "file", "f");
         return row / "file" / "20261216";
     },
     OwnFolderFault::kCannotCreate, "file"},
    // The day's folder, there already.
    {"DayOfTheUser", Day(Owner::kUser, 0755), kNone},
    {"DayOfTheUsersPrivateGroup", Day(Owner::kUser, 0775, Group::kUsersPrivate), kNone},
    {"DayStickyForEveryone", Day(Owner::kUser, 01777), kWritable, "", false},
    {"DayOfTheOthersGroup", Day(Owner::kUser, 0775, Group::kOthersPrivate), kWritable, "", false},
    {"DayOfRoot", Day(Owner::kRoot, 0755), kOther, "", false},
    {"DayOfTheOther", Day(Owner::kOther, 0777), kOther, "", false},
    {"DayALinkOfTheUser",
     [](const fs::path& row, const Accounts& a) {
         UsersFolder(row, a);
         MakeLink(row / "20261216", row / "target", a, Owner::kUser);
         return row / "20261216";
     },
     OwnFolderFault::kNotAFolder, "", false},
    {"DayAFile",
     [](const fs::path& row, const Accounts&) {
         testsupport::WriteFile(row / "20261216", "f");
         return row / "20261216";
     },
     OwnFolderFault::kNotAFolder, "", false},
    // Links above the day's folder.
    {"LinkOfTheUser", LinkAbove(Owner::kUser, "target", UsersFolder), kNone},
    {"LinkOfRoot", LinkAbove(Owner::kRoot, "target", UsersFolder), kNone},
    {"RelativeLinkOfTheUser", LinkAbove(Owner::kUser, "target", UsersFolder, true), kNone},
    {"LinkOfTheOther", LinkAbove(Owner::kOther, "target", UsersFolder), OwnFolderFault::kLinkOfOtherAccount,
     "link"},
    {"LinkToAFolderOfTheOther",
     LinkAbove(
         Owner::kUser, "target",
         [](const fs::path& row, const Accounts& a) { MakeFolder(row / "target", a, Owner::kOther, 0777); }),
     kOther, "target"},
    {"LinkThroughAFolderWritableByEveryone",
     LinkAbove(Owner::kUser, "open/target",
               [](const fs::path& row, const Accounts& a) {
                   MakeFolder(row / "open", a, Owner::kRoot, 0777);
                   MakeFolder(row / "open" / "target", a, Owner::kUser, 0755);
               }),
     kWritable, "open"},
    {"LinkClimbingOutOfItsFolder",
     LinkAbove(Owner::kUser, "open/../target",
               [](const fs::path& row, const Accounts& a) {
                   MakeFolder(row / "open", a, Owner::kUser, 0755);
                   UsersFolder(row, a);
               }),
     kNone},
};

TEST(OwnFolderPath, EveryFolderOnThePathIsTheUsersOrRootsAndNoOtherAccountCanChangeIt) {
    ThrowawayAccount user;
    if (!user.SkipReason().empty())
        GTEST_SKIP() << user.SkipReason();
    ThrowawayAccount other;
    ThrowawayAccount listing;
    ThrowawayAccount primary;
    ASSERT_TRUE(other.SkipReason().empty() && listing.SkipReason().empty() && primary.SkipReason().empty());
    // A group that nobody has as primary group, listing the user and the other account; and
    // another account's primary group that lists the user.
    const gid_t listsAnother = listing.Gid();
    ASSERT_TRUE(listing.ChangePrimaryGroup(other.Gid()));
    ASSERT_TRUE(user.JoinGroup(listsAnother));
    ASSERT_TRUE(other.JoinGroup(listsAnother));
    ASSERT_TRUE(user.JoinGroup(primary.Gid()));
    const Accounts accounts{user, other, listsAnother, primary.Gid()};

    testsupport::TempFolder t;
    ::chmod(t.Native().c_str(), 0755);
    std::vector<fs::path> made;
    for (const Shape& shape : kShapes) {
        const fs::path row = t.Native() / shape.name;
        fs::create_directory(row);
        made.push_back(shape.build(row, accounts));
    }
    ASSERT_FALSE(testing::Test::HasFailure());

    user.Run([&] {
        ::umask(0); // whatever the umask, a level made is nobody else's to write
        for (size_t i = 0; i < std::size(kShapes); ++i) {
            const Shape& shape = kShapes[i];
            SCOPED_TRACE(shape.name);
            const fs::path row = t.Native() / shape.name;
            std::vector<fs::path> missing;
            for (fs::path level = made[i]; !fs::exists(fs::symlink_status(level));
                 level = level.parent_path())
                missing.push_back(level);
            const bool file = fs::is_regular_file(fs::symlink_status(made[i]));
            const std::string before = file ? testsupport::ReadFile(made[i]) : "";
            const platform::OwnFolderCheck check =
                platform::WalkOwnFolder(platform::FromNativePath(made[i].string()) + "\\").check;
            EXPECT_EQ(check.fault, shape.fault);
            if (shape.fault == kNone) {
                EXPECT_TRUE(fs::is_directory(made[i]));
                for (const fs::path& level : missing) {
                    struct stat st {};
                    ASSERT_EQ(::lstat(level.c_str(), &st), 0) << level;
                    EXPECT_EQ(st.st_mode & 07777, 0755u) << level;
                }
                continue;
            }
            EXPECT_EQ(check.folder, (*shape.at ? row / shape.at : made[i]).string());
            EXPECT_EQ(check.above, shape.above);
            for (const fs::path& level : missing)
                EXPECT_FALSE(fs::exists(fs::symlink_status(level))) << "nothing is made where the rule fails";
            if (file) {
                EXPECT_EQ(testsupport::ReadFile(made[i]), before);
            }
        }
    });
}

// Whether anyone but the user may write, as a rule for links and files in shared folders reads
// it: everyone's write right always counts, the group's unless it is the user's alone.
TEST(OthersMayWrite, CountsTheGroupUnlessItIsTheUsersPrivateOne) {
    ThrowawayAccount user;
    if (!user.SkipReason().empty())
        GTEST_SKIP() << user.SkipReason();
    ThrowawayAccount other;
    ASSERT_TRUE(other.SkipReason().empty());
    const struct {
        mode_t mode;
        gid_t group;
        bool othersMayWrite;
    } cases[] = {
        {0755, user.Gid(), false}, {0775, user.Gid(), false}, {0777, user.Gid(), true},
        {0775, other.Gid(), true}, {0757, other.Gid(), true}, {01775, other.Gid(), true},
    };
    user.Run([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << std::oct << c.mode << " group " << std::dec << c.group);
            struct stat st {};
            st.st_mode = S_IFDIR | c.mode;
            st.st_uid = user.Uid();
            st.st_gid = c.group;
            EXPECT_EQ(platform::OthersMayWrite(st), c.othersMayWrite);
        }
    });
}

} // namespace
