/*
 * Checks how HRESULT codes turn into ECOMError exceptions. CheckHResult and ThrowIfFailed return
 * success codes unchanged. On a failure they throw an ECOMError carrying the code plus the
 * description and source from the ErrorInfo. With no ErrorInfo, a fallback text built from the
 * code is used instead.
 */
#include "foundation/ECOMError.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ECOMError, SuccessCodesPassBothChecks) {
    const ErrorInfo info{"d", "s"};
    // 0x7FFFFFFF is the largest positive code, so only the sign bit decides failure. A null
    // ErrorInfo is accepted on success.
    for (HRESULT hr : {S_OK, S_FALSE, HRESULT{0x7FFFFFFF}}) {
        EXPECT_EQ(CheckHResult(hr, &info), hr);
        EXPECT_EQ(CheckHResult(hr, nullptr), hr);
        EXPECT_EQ(ThrowIfFailed(hr), hr);
    }
}

TEST(ECOMError, FailureCarriesWhatTheObjectTells) {
    const ErrorInfo info{"Extra content at the end of the document", "libxml2"};
    try {
        CheckHResult(E_FAIL, &info);
        FAIL() << "no exception";
    } catch (const ECOMError& e) {
        EXPECT_EQ(e.hr, E_FAIL);
        EXPECT_EQ(e.description, "Extra content at the end of the document");
        EXPECT_EQ(e.source, "libxml2");
    }
}

// A default ErrorInfo still takes precedence: the texts stay empty instead of becoming the
// fallback.
TEST(ECOMError, ObjectWithoutAReportGivesEmptyTexts) {
    const ErrorInfo none;
    try {
        CheckHResult(E_OUTOFMEMORY, &none);
        FAIL() << "no exception";
    } catch (const ECOMError& e) {
        EXPECT_EQ(e.hr, E_OUTOFMEMORY);
        EXPECT_EQ(e.description, "") << "not the text built from the code";
        EXPECT_EQ(e.source, "");
    }
}

TEST(ECOMError, CodeAloneGivesTheFallbackText) {
    // Returns the caught error. If nothing is thrown, it returns an S_OK error with empty texts,
    // so the checks that follow fail visibly.
    const auto thrown = [](auto check) -> ECOMError {
        try {
            check();
        } catch (const ECOMError& e) {
            return e;
        }
        return ECOMError(S_OK, nullptr, nullptr);
    };
    const ECOMError a = thrown([] { ThrowIfFailed(static_cast<HRESULT>(0x8000FFFFu)); });
    EXPECT_EQ(a.hr, static_cast<HRESULT>(0x8000FFFFu));
    // The fallback writes the code as eight uppercase hex digits in parentheses.
    EXPECT_EQ(a.description, "Ошибка! (0x8000FFFF)");
    EXPECT_EQ(a.source, "");
    const ECOMError b = thrown([] { CheckHResult(E_INVALIDARG, nullptr); });
    EXPECT_EQ(b.description, "Ошибка! (0x80070057)");
}

TEST(ECOMError, NullTextsBecomeEmptyAndWhatStaysTheBase) {
    // Null description and source pointers become empty strings. what() is the base Exception's
    // and is not overridden.
    const ECOMError e(E_POINTER, nullptr, nullptr);
    EXPECT_EQ(e.description, "");
    EXPECT_EQ(e.source, "");
    const Exception& base = e;
    EXPECT_STREQ(base.what(), std::exception().what());
}
