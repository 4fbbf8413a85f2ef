#pragma once
// The logins and passwords that a text about a request may quote (a URL, a proxy, the HTTP
// client's error, a reason phrase), and that text as it may reach the log, a box or the standard
// error.
//
// A known secret is hidden wherever it stands as a whole: not glued to a letter or a digit on a
// side where it begins or ends with one, so that a short one ("a", "80") never eats into the
// words and numbers around it. In the text it may stand as it is or with any of its bytes
// percent-escaped, the hex digits in either case; a slash and a backslash count as one character,
// since the program writes its own URLs with backslashes and sends them with slashes. Then any
// user information still in a URL of the text ("scheme://login:password@host",
// "scheme:\\login@host") is hidden too. Each hidden piece becomes the mark "***", so that the
// text never reads as something else.
//
// A Secrets is a value: built where a text is to be shown, or once per HTTP session, and read
// by one thread at a time.
#include <string>
#include <string_view>
#include <vector>

class SettingsAccess;

class Secrets {
public:
    static constexpr std::string_view kMark = "***";

    // Every login and password that a request of this run may carry: those the settings hold
    // (SettingsAccess::GetSecrets), when a store is given, and those written into the proxy
    // variables that the system's proxy mode reads (http_proxy, HTTP_PROXY).
    static Secrets OfRequests(SettingsAccess* settings);

    // A login or a password as configured.
    void Add(std::string_view secret);
    // The user information of a URL or proxy text as typed: everything between the scheme (or
    // the start) and the last '@', since a password as it stands may hold a '/', '\', '?', '#',
    // space or '@' of its own (so an '@' in the path of a URL with none in its authority hides
    // the part before it too). The whole, its login and its password, each as typed and
    // percent-decoded, and their Basic form. Nothing without an '@'.
    void AddUrl(std::string_view url);
    // A login and a password offered to a proxy together, and their Basic form: the base64 of
    // "login:password" that a Proxy-Authorization header carries. Nothing when both are empty.
    void AddLogin(std::string_view login, std::string_view password);

    bool Empty() const { return secrets.empty(); }

    // The text without any known secret and without the user information of any URL in it.
    std::string Hide(std::string_view text) const;

private:
    std::vector<std::string> secrets; // longest first
};
