#pragma once
// The stored form of the proxy login and password in the settings file: the cipher text as a
// list of signed byte values, "%d;" each ("24;96;101;-81;"); the empty text is the empty string.
// The cipher works on the code page 1251 bytes of text and key, so values stored on Windows read
// back here. Used by the settings store's load and save, which serialise the calls: the
// conversion buffers and the cipher cache are shared and have no lock of their own.
#include <kestrom_config.h>

#include <string>
#include <string_view>

// The key under which the proxy login is stored: a build setting, the same wherever it is used.
inline constexpr std::string_view kProxyLoginKey = KESTROM_LOGIN_KEY;

static_assert(
    [] {
        if (kProxyLoginKey.size() != 16)
            return false;
        for (char c : kProxyLoginKey)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return false;
        return true;
    }(),
    "KESTROM_LOGIN_KEY must be 16 ASCII letters");

// Enciphers the text under the key (from position 0) into the stored form.
std::string EncryptToText(const std::string& text, const std::string& key);

// Reads the stored form back. Empty pieces between the ";" are skipped, each piece is read as a
// decimal number (blanks and a sign before it allowed, anything after its digits ignored) whose
// low 8 bits are the byte; the first piece that does not begin with a number ends the list, so a
// value typed in plain text reads as the empty text. The text ends at the first deciphered 0.
// Read under the wrong key, it gives wrong text without an error.
std::string DecryptFromText(const std::string& stored, const std::string& key);
