/*
 * Checks the lookups in a version resource. QueryFirstTranslation returns the first entry of the
 * translation table, or nothing when the table is empty. QueryVersionString matches the whole path
 * regardless of case and returns null when no entry matches.
 */
#include "platform/VersionResource.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

TEST(VersionResource, ProgramResourceHoldsRussianUnicodeFileVersion) {
    const auto translation = QueryFirstTranslation(kProgramVersionResource);
    ASSERT_TRUE(translation);
    EXPECT_EQ(translation->language, 0x0419);
    EXPECT_EQ(translation->codePage, 0x04B0);
    const char* version =
        QueryVersionString(kProgramVersionResource, "\\StringFileInfo\\041904b0\\FileVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "4.1.4.4");
}

// The string here is stored only under the first translation's path. Asking for the second
// translation's path, or for another key name, gives null. An empty resource gives no translation
// and no strings.
TEST(VersionResource, StringNamesMatchWithoutCaseAndMissingOnesAreNull) {
    constexpr VersionTranslation translations[] = {{0x0409, 0x04E4}, {0x0419, 0x04B0}};
    constexpr VersionString strings[] = {{"\\StringFileInfo\\040904e4\\FileVersion", "1.2"}};
    const VersionResource resource{translations, strings};
    EXPECT_EQ(QueryFirstTranslation(resource)->language, 0x0409) << "the first translation counts";
    EXPECT_STREQ(QueryVersionString(resource, "\\stringfileinfo\\040904E4\\FILEVERSION"), "1.2");
    EXPECT_EQ(QueryVersionString(resource, "\\StringFileInfo\\041904b0\\FileVersion"), nullptr);
    EXPECT_EQ(QueryVersionString(resource, "\\StringFileInfo\\040904e4\\ProductVersion"), nullptr);

    const VersionResource empty{};
    EXPECT_FALSE(QueryFirstTranslation(empty));
    EXPECT_EQ(QueryVersionString(empty, "\\StringFileInfo\\040904e4\\FileVersion"), nullptr);
}
