/*
 * Checks that VersionPair orders by major and then by minor number, compared unsigned. Also checks
 * that a default DBInfo starts with empty texts, zero dates, a type outside 0 to 4 and an archive
 * size of 1.0, and that copying or assigning a DBInfo copies every field into an independent
 * record.
 */
#include "foundation/DBInfo.h"

#include <gtest/gtest.h>

namespace {

// With signed 32-bit numbers, 0x80000000 would be negative and the last check would fail. Zero
// compares below every other pair, including one with the largest major.
TEST(VersionPair, OrdersByMajorThenMinor) {
    const auto less = [](VersionPair a, VersionPair b) { return a < b; };
    EXPECT_TRUE(less({5, 2}, {5, 3}));
    EXPECT_TRUE(less({4, 9}, {5, 0}));
    EXPECT_FALSE(less({5, 3}, {5, 3}));
    EXPECT_FALSE(less({5, 3}, {5, 2}));
    EXPECT_FALSE(less({0, 0}, {0, 0}));
    for (const VersionPair other : {VersionPair{0, 1}, VersionPair{1, 0}, VersionPair{0xFFFFFFFFu, 0}})
        EXPECT_TRUE(less({0, 0}, other));
    EXPECT_TRUE(less({0x7FFFFFFFu, 0}, {0x80000000u, 0})) << "the numbers compare unsigned";
}

// The type check accepts any value outside 0 to 4 rather than one fixed marker. archiveSize starts
// at 1.0, not zero.
TEST(DBInfo, ANewRecordHasNoTypeNoDatesAndEmptyTexts) {
    const DBInfo info;
    EXPECT_TRUE(info.name.empty() && info.version.empty() && info.code.empty() && info.typeName.empty() &&
                info.path.empty() && info.md5.empty() && info.listFile.empty());
    EXPECT_TRUE(info.type < 0 || info.type > 4);
    EXPECT_EQ(info.serverDate, 0u);
    EXPECT_EQ(info.userDate, 0u);
    EXPECT_EQ(info.archiveSize, 1.0);
}

// The large archive size 5e9 checks that the field survives a copy beyond 32-bit range. Changing
// copy.path must leave info.path alone, so the strings are not shared.
TEST(DBInfo, ACopyKeepsEveryFieldAndIsIndependent) {
    DBInfo info;
    info.name = "Сметные нормы";
    info.version = "5.2";
    info.code = "SN";
    info.type = 3;
    info.typeName = "Накладные";
    info.state = bsDownloadedUpdate;
    info.userDate = 20200101;
    info.serverDate = 20240305;
    info.path = "a.rar";
    info.md5 = "0123456789ABCDEF0123456789ABCDEF";
    info.archiveSize = 5e9;
    info.listFile = ".dbinfo_ALL.xml";

    DBInfo copy = info;
    EXPECT_EQ(copy.name, info.name);
    EXPECT_EQ(copy.version, info.version);
    EXPECT_EQ(copy.code, info.code);
    EXPECT_EQ(copy.type, 3);
    EXPECT_EQ(copy.typeName, info.typeName);
    EXPECT_EQ(copy.state, bsDownloadedUpdate);
    EXPECT_EQ(copy.userDate, 20200101u);
    EXPECT_EQ(copy.serverDate, 20240305u);
    EXPECT_EQ(copy.md5, info.md5);
    EXPECT_EQ(copy.archiveSize, 5e9);
    EXPECT_EQ(copy.listFile, info.listFile);
    copy.path = "\\p\\Data\\a.xkr";
    EXPECT_EQ(info.path, "a.rar");

    DBInfo assigned;
    assigned = info;
    EXPECT_EQ(assigned.state, bsDownloadedUpdate);
    EXPECT_EQ(assigned.path, "a.rar");
}

} // namespace
