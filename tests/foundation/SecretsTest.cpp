#include "foundation/Secrets.h"
#include "foundation/SettingsAccess.h"
#include "support/EnvVar.h"
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What may be shown of a text from outside that quotes a proxy or a URL: neither a login nor a
// password, raw or percent-encoded, wherever it stands and whatever stands beside it or it holds,
// nor their Basic form, and no user information of a URL; each in its place the mark; everything
// else as it was. A text of the program's own that names its URLs loses their user information
// and nothing else.
struct SecretText {
    const char* what;
    std::vector<std::string> urls;                           // given to AddUrl
    std::vector<std::string> secrets;                        // given to Add
    std::vector<std::pair<std::string, std::string>> logins; // given to AddLogin
    std::string text;
    std::string shown;
    bool programsOwn = false; // HideUserInformation, not Hide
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
    EXPECT_EQ(c.programsOwn ? secrets.HideUserInformation(c.text) : secrets.Hide(c.text), c.shown);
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
        // A proxy that quotes what it was offered in its reason phrase, in the typography of a
        // Russian text.
        SecretText{"ASecretBesideGuillemetsADashACyrillicLetterAndADigit",
                   {},
                   {},
                   {{"user", "pw"}},
                   "Proxy Authentication Required «user:pw» —pw— пpwа 7pw8 «dXNlcjpwdw==»",
                   "Proxy Authentication Required «***:***» —***— п***а 7***8 «***»"},
        SecretText{"AOneCharacterPasswordWhereverItStands",
                   {},
                   {},
                   {{"proxyuser", "a"}},
                   "Failed to connect to proxy.example: a refused (http://proxyuser:a@proxy.example:3128)",
                   "F***iled to connect to proxy.ex***mple: *** refused (http://***@proxy.ex***mple:3128)"},
        SecretText{"APasswordOfDigits",
                   {},
                   {"80"},
                   {},
                   "Failed to connect to 10.0.0.80 port 8080",
                   "Failed to connect to 10.0.0.*** port ******"},
        SecretText{"ANonAsciiPasswordRawAndEncoded",
                   {},
                   {"пароль"},
                   {},
                   "пароль пароли парольный %D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C",
                   "*** пароли ***ный ***"},
        // The program's own words and URLs: short passwords that the host, the port, the path
        // and the counts hold keep them there.
        SecretText{"AShortPasswordBesideTheProgramsOwnWords",
                   {"http:\\\\u:2@127.0.0.1:8082\\update\\"},
                   {},
                   {},
                   "2 of 3 archives not received; the customer's list from http://u:2@127.0.0.1:8082/update/",
                   "2 of 3 archives not received; the customer's list from http://***@127.0.0.1:8082/update/",
                   true},
        SecretText{"APasswordThatTheHostHolds",
                   {"http://u:0@127.0.0.1:8080/update/"},
                   {},
                   {},
                   "http://u:0@127.0.0.1:8080/update/ and http://127.0.0.1:8080/update/.dbinfo.xml",
                   "http://***@127.0.0.1:8080/update/ and http://127.0.0.1:8080/update/.dbinfo.xml",
                   true},
        SecretText{"APasswordThatThePathHolds",
                   {"http:\\\\u:update@host\\update\\"},
                   {},
                   {},
                   "сервер http:\\\\u:update@host\\update\\ установлено",
                   "сервер http:\\\\***@host\\update\\ установлено",
                   true},
        SecretText{"AnOwnUrlWhosePasswordHoldsWhatEndsAnAuthority",
                   {"http:\\\\user:p\\a?s#s w\\d@host\\update\\"},
                   {},
                   {},
                   "http:\\\\user:p\\a?s#s w\\d@host\\update\\ as http://user:p/a%3Fs%23s%20w/d@host/update/",
                   "http:\\\\***@host\\update\\ as http://***@host/update/",
                   true},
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

    EXPECT_EQ(Secrets::OfRequests(settings.GetCredentials())
                  .Hide("envuser ev1 ENVUSER ev2 srvuser sv1 pxuser px1 login pw1"),
              "*** *** *** *** *** *** *** *** *** ***");
    EXPECT_EQ(Secrets::OfRequests(StoredCredentials{}).Hide("ev1 ev2 sv1 pw1"), "*** *** sv1 pw1");
    EXPECT_EQ(Secrets::OfStored(settings.GetCredentials()).Hide("ev1 sv1 px1 pw1"), "ev1 *** *** ***")
        << "the file's own only";
}

} // namespace
