#pragma once
// What a store of settings holds that may carry a login or a password, as plain texts: the URLs
// and proxy texts as typed (user information included, where there is any), and the login and
// password offered to the proxy. The settings hand it out; Secrets takes its values from it.
#include <string>
#include <vector>

struct StoredCredentials {
    std::vector<std::string> urls;
    std::string login;
    std::string password;
};
