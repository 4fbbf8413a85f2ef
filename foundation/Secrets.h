#pragma once
// The logins and passwords that a text about a request may quote, and such a text as it may
// reach the log, a box, the clipboard or the standard error.
//
// Two kinds of text. A text from outside (a reason phrase, an answer, the HTTP client's error, a
// URL quoted in them) may hold a known secret anywhere: every occurrence is hidden whatever
// stands beside it (Hide), as it is or with any of its bytes percent-escaped, the hex digits in
// either case; a slash and a backslash count as one character, since the program writes its own
// URLs with backslashes and sends them with slashes. A URL of the program's own (the settings,
// a proxy variable, a request it built) keeps every character but its user information
// (HideUserInformation). Either way the user information still in a URL of the text
// ("scheme://login:password@host", "scheme:\\login@host") is hidden too. Each hidden piece
// becomes the mark "***", so that the text never reads as something else.
//
// The program's own words are never given to either: a line is made of them and of the pieces
// from outside, each hidden on its own.
//
// A Secrets is a value: built where a text is to be shown, or once per HTTP session, and read
// by one thread at a time.
#include "foundation/StoredCredentials.h"

#include <string>
#include <string_view>
#include <vector>

class Secrets {
public:
    static constexpr std::string_view kMark = "***";

    // Every login and password that a request of this run may carry: those stored in the settings
    // (as the settings store hands them out) and those written into the proxy variables that the
    // system's proxy mode reads (http_proxy, HTTP_PROXY).
    static Secrets OfRequests(const StoredCredentials& stored);
    // Those of the stored texts alone.
    static Secrets OfStored(const StoredCredentials& stored);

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

    // A text from outside without any known secret, wherever and however it stands, and
    // without the user information of any URL in it.
    std::string Hide(std::string_view outside) const;
    // A text of the program's own that names URLs: the user information of each hidden, that
    // is what stands between its scheme and the last '@' before its authority ends (at a slash,
    // '?', '#', blank, quote or angle bracket that is not part of a known secret); every other
    // character as it stands.
    std::string HideUserInformation(std::string_view text) const;

private:
    std::vector<std::string> secrets; // longest first
};
