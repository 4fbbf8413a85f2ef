#include "foundation/CaseFolding.h"

#include <gtest/gtest.h>

namespace {

struct CodePair {
    const char* a;
    const char* b;
    bool equal;
};

class CaseFolding : public testing::TestWithParam<CodePair> {};

TEST_P(CaseFolding, ComparesCodesLikeTheAnsiComparisonOfCodePage1251) {
    EXPECT_EQ(EqualsNoCase(GetParam().a, GetParam().b), GetParam().equal)
        << GetParam().a << " / " << GetParam().b;
    EXPECT_EQ(EqualsNoCase(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CaseFolding,
    testing::Values(CodePair{"FSNB-2022", "fsnb-2022", true}, CodePair{"ГЭСН-81", "гэсн-81", true},
                    CodePair{"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмнопрстуфхцчшщъыьэюя", true},
                    CodePair{"ЁЛКА", "ёлка", true},
                    // The other capitals of the code page: Serbian, Macedonian, Ukrainian, Belarusian.
                    CodePair{"ЂЃЄЅІЇЈЉЊЋЌЎЏҐ", "ђѓєѕіїјљњћќўџґ", true},
                    CodePair{"ТерМинал", "тЕРмИНАЛ", true}, CodePair{"Е", "Ё", false},
                    CodePair{"И", "Й", false},
                    // The Cyrillic І and the Latin I look alike and are different letters.
                    CodePair{"І", "I", false}, CodePair{"A", "А", false},
                    // Letters outside the code page do not fold.
                    CodePair{"Ѝ", "ѝ", false}, CodePair{"Ä", "ä", false}, CodePair{"", "", true},
                    CodePair{"ГЭСН", "ГЭС", false}));

TEST(CaseFolding, LeavesBytesThatAreNotUtf8AsTheyAre) {
    // A lone lead byte at the end and a lead byte before a non-continuation byte.
    EXPECT_EQ(FoldCase("A\xD0"), "a\xD0");
    EXPECT_EQ(FoldCase("\xD0"
                       "A"),
              "\xD0"
              "a");
    EXPECT_FALSE(EqualsNoCase("\xC0", "\xE0"));
}

} // namespace
