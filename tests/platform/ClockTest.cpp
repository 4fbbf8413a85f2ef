/*
 * SetLocalTimeForTest fixes what LocalTime returns until it is given std::nullopt, which returns
 * LocalTime to the real clock.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, TestHookFixesTheLocalTime) {
    std::tm fixed{};
    // tm_year counts from 1900 and tm_mon from 0, so this is year 124 and month 11 is December.
    fixed.tm_year = 2024 - 1900;
    fixed.tm_mon = 11;
    fixed.tm_mday = 31;
    fixed.tm_hour = 23;
    platform::SetLocalTimeForTest(fixed);
    const std::tm now = platform::LocalTime();
    EXPECT_EQ(now.tm_year, 124);
    EXPECT_EQ(now.tm_mday, 31);
    platform::SetLocalTimeForTest(std::nullopt);
    // The real clock's year is not before the fixed one.
    EXPECT_GE(platform::LocalTime().tm_year, 124);
}
