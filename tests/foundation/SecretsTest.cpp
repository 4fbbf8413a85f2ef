#include "foundation/Secrets.h"
#include "foundation/SettingsAccess.h"
#include "support/EnvVar.h"
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What may be shown of a text that quotes a proxy or a URL: neither a login nor a password, raw
// or percent-encoded, wherever it stands as a whole and whatever it holds, nor their Basic form,
// and no user information of a URL; each in its place the mark; everything else as it was.
struct SecretText {
    const char* what;
    std::vector<std::string> urls;                           // given to AddUrl
    std::vector<std::string> secrets;                        // given to Add
    std::vector<std::pair<std::string, std::string>> logins; // given to AddLogin
    std::string text;
    std::string shown;
};

void PrintTo(const SecretText& c, std::ostream* out) {
    *out << c.what;
}

class HiddenSecrets : public testing::TestWithParam<SecretText> {};

TEST_P(HiddenSecrets, LeaveAMarkAndNothingElseChanged) {
    const SecretText& c = GetParam();
    Secrets secrets;
    for (const std::string& url : c.urls)
        secrets.AddUrl(url);
    for (const std::string& secret : c.secrets)
        secrets.Add(secret);
    for (const auto& [login, password] : c.logins)
        secrets.AddLogin(login, password);
    EXPECT_EQ(secrets.Hide(c.text), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, HiddenSecrets,
    testing::Values(
        SecretText{"ABrokenProxyQuotedByTheClient",
                   {"http://envuser:Pa/ss@127.0.0.1:9/"},
                   {},
                   {},
                   "Unsupported proxy syntax in 'http://envuser:Pa/ss@127.0.0.1:9/'",
                   "Unsupported proxy syntax in 'http://***@127.0.0.1:9/'"},
        SecretText{"APasswordWithASpaceAHashAndAnAt",
                   {"http://user8:a b#c@d@proxy:3128"},
                   {},
                   {},
                   "Could not resolve proxy: user8:a b#c@d@proxy (via http://user8:a b#c@d@proxy:3128)",
                   "Could not resolve proxy: ***@proxy (via http://***@proxy:3128)"},
        SecretText{"AProxyWithoutAScheme",
                   {"user:secret@proxy:3128"},
                   {},
                   {},
                   "proxy user:secret@proxy:3128",
                   "proxy ***@proxy:3128"},
        // The Server setting as stored (its slashes turned into backslashes), quoted as stored,
        // as a URL and as requested.
        SecretText{"AServerWhosePasswordHoldsASlashAQuestionAHashABlankAndABackslash",
                   {"http:\\\\user:p\\a?s#s w\\d@host\\update\\"},
                   {},
                   {},
                   "сервер http:\\\\user:p\\a?s#s w\\d@host\\update\\ установлено; http://user:p/a?s#s "
                   "w/d@host/update/ "
                   "(запрос: http://user:p/a%3Fs%23s%20w/d@host/update/.dbinfo.xml)",
                   "сервер http:\\\\***@host\\update\\ установлено; http://***@host/update/ "
                   "(запрос: http://***@host/update/.dbinfo.xml)"},
        SecretText{"TheConfiguredOnesRawAndEncodedInEitherCase",
                   {},
                   {"login", "pa/ss:"},
                   {},
                   "login pa/ss: pa%2Fss%3A pa%2fss%3a pa%2fss%3A pa\\ss%3a",
                   "*** *** *** *** *** ***"},
        SecretText{"AnEncodedPasswordInTheVariableAlsoDecoded",
                   {"http://u:pa%2Fss@proxy"},
                   {},
                   {},
                   "pa%2Fss pa/ss",
                   "*** ***"},
        SecretText{
            "APercentSignAsStoredAndAsSent", {}, {"pw%41x"}, {}, "pw%41x pw%2541x pwAx", "*** *** pwAx"},
        SecretText{"AOneCharacterPasswordOnlyWhereItStandsAsAWhole",
                   {},
                   {},
                   {{"proxyuser", "a"}},
                   "Failed to connect to proxy.example: a refused (http://proxyuser:a@proxy.example:3128)",
                   "Failed to connect to proxy.example: *** refused (http://***@proxy.example:3128)"},
        SecretText{"APasswordOfDigits",
                   {},
                   {"80"},
                   {},
                   "Failed to connect to 10.0.0.80 port 8080",
                   "Failed to connect to 10.0.0.*** port 8080"},
        SecretText{"ANonAsciiPasswordRawAndEncoded",
                   {},
                   {"пароль"},
                   {},
                   "пароль пароли %D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C",
                   "*** пароли ***"},
        SecretText{"AMarkInThePassword", {}, {"*"}, {}, "a*b", "a***b"},
        // A proxy that echoes the Proxy-Authorization header in its reason phrase.
        SecretText{"TheBasicFormOfTheStoredLogin",
                   {},
                   {},
                   {{"user", "secret"}},
                   "ответ 407 Proxy Authentication Required (Basic dXNlcjpzZWNyZXQ=)",
                   "ответ 407 Proxy Authentication Required (Basic ***)"},
        SecretText{"TheBasicFormOfAProxyUrl",
                   {"http://envuser:pw@proxy"},
                   {},
                   {},
                   "ответ 403 Basic ZW52dXNlcjpwdw==",
                   "ответ 403 Basic ***"},
        SecretText{"AnEmptyLoginAndPassword",
                   {"http://:@proxy"},
                   {},
                   {},
                   "http://:@proxy:3128",
                   "http://***@proxy:3128"},
        SecretText{"UserInformationOfAnyUrlWithoutKnownSecrets",
                   {},
                   {},
                   {},
                   "сервер http:\\\\user:pw@host\\update\\ и http://a@b/c, http://host/up@2/",
                   "сервер http:\\\\***@host\\update\\ и http://***@b/c, http://host/up@2/"}),
    [](const auto& info) { return std::string(info.param.what); });

// The secrets of the requests: those the settings hold wherever they are written, and those of
// the proxy variables.
TEST(SecretsOfRequests, AreTheSettingsOwnAndThoseOfTheProxyVariables) {
    testsupport::ProgramFolder program;
    testsupport::EnvVar lower("http_proxy", "http://envuser:ev1@proxy:3128");
    testsupport::EnvVar upper("HTTP_PROXY", "http://ENVUSER:ev2@proxy:3128");
    SettingsAccess& settings = *SettingsAccess::GetInstance();
    ASSERT_TRUE(settings.SetPath(Server, "http:\\\\srvuser:sv1@host\\update\\"));
    ASSERT_TRUE(settings.SetProxyString(ProxyHttp, "pxuser:px1@proxy"));
    ASSERT_TRUE(settings.SetProxyString(ProxyLogin, "login"));
    ASSERT_TRUE(settings.SetProxyString(ProxyPassword, "pw1"));

    EXPECT_EQ(Secrets::OfRequests(&settings).Hide("envuser ev1 ENVUSER ev2 srvuser sv1 pxuser px1 login pw1"),
              "*** *** *** *** *** *** *** *** *** ***");
    EXPECT_EQ(Secrets::OfRequests(nullptr).Hide("ev1 ev2 sv1 pw1"), "*** *** sv1 pw1");
    EXPECT_EQ(settings.GetSecrets().Hide("ev1 sv1 px1 pw1"), "ev1 *** *** ***") << "the file's own only";
}

} // namespace
