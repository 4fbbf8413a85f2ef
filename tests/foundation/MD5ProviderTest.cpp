/*
 * Tests the file MD5 helpers. GetFileMD5 reads a file and returns its digest as 32 upper-case
 * hexadecimal characters, or an empty string when the file cannot be read or the provider has no
 * MD5 routines. The provider is a parameter whose default is the shared MD5Provider::Instance().
 * Its Init, Update and Final fill an MD5Context that the caller owns, so several contexts can run
 * through one provider.
 */
#include "foundation/MD5Provider.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

struct Rfc1321 {
    const char* input;
    const char* digest;
    // Prints only the input, so a failing parameter is named by its text.
    friend std::ostream& operator<<(std::ostream& os, const Rfc1321& v) {
        return os << '"' << v.input << '"';
    }
};

// Byte i is (i * step + offset) mod 256, so step 7 and offset 3 give 3, 10, 17 and so on, wrapping
// past 255.
std::string Pattern(size_t size, int step, int offset) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * step + offset) & 0xFF);
    return bytes;
}

} // namespace

class Rfc1321Vector : public testing::TestWithParam<Rfc1321> {};
TEST_P(Rfc1321Vector, DigestOfAFileInUpperCase) {
    TempFolder t;
    // The vector's text becomes the file's whole content, with nothing added.
    WriteFile(t.Native() / "f.bin", GetParam().input);
    EXPECT_EQ(GetFileMD5(t.Win("f.bin")), GetParam().digest);
}
INSTANTIATE_TEST_SUITE_P(
    MD5, Rfc1321Vector,
    testing::Values(Rfc1321{"", "D41D8CD98F00B204E9800998ECF8427E"},
                    Rfc1321{"a", "0CC175B9C0F1B6A831C399E269772661"},
                    Rfc1321{"abc", "900150983CD24FB0D6963F7D28E17F72"},
                    Rfc1321{"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
                    Rfc1321{"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
                    Rfc1321{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                            "D174AB98D277D9F5A5611C2C9F419D9F"},
                    Rfc1321{
                        "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                        "57EDF4A22BE3C955AC49DA2E2107B67A"}));

TEST(MD5, FilesOfOneBlockAndOfSeveral) {
    TempFolder t;
    // 1 << 20 is 1048576 bytes, and (5 << 19) + 3 is 2621443 bytes, three bytes past a
    // power-of-two multiple.
    WriteFile(t.Native() / "one.bin", Pattern(1 << 20, 7, 3));
    EXPECT_EQ(GetFileMD5(t.Win("one.bin")), "D8A469BB35FB5FAD7156842BA2242434");
    WriteFile(t.Native() / "more.bin", Pattern((5 << 19) + 3, 13, 5));
    EXPECT_EQ(GetFileMD5(t.Win("more.bin")), "7DBD119BA7F4EC39AB396FECCCA554F3");
}

TEST(MD5, UnreadableFilesGiveNoDigest) {
    TempFolder t;
    EXPECT_EQ(GetFileMD5(t.Win("missing.rar")), "");
    EXPECT_EQ(GetFileMD5(t.Win()), "") << "a folder";
    // A drive-letter path names no file here.
    EXPECT_EQ(GetFileMD5("D:\\a.rar"), "");
    EXPECT_EQ(GetFileMD5("\\proc\\self\\mem"), "") << "a read error is no digest of what came before it";
}

TEST(MD5, UnavailableRoutinesGiveNoDigestForAnyFile) {
    EXPECT_TRUE(MD5Provider::Instance().IsAvailable());
    // A FIPS-only query finds no MD5: the library refuses it there.
    const MD5Provider refused("fips=yes");
    EXPECT_FALSE(refused.IsAvailable());
    TempFolder t;
    WriteFile(t.Native() / "f.bin", "abc");
    EXPECT_EQ(GetFileMD5(t.Win("f.bin"), refused), "");
    EXPECT_EQ(CalcFileMD5(t.Win("f.bin"), refused), "");
    // Building the refused provider leaves the shared instance working.
    EXPECT_EQ(GetFileMD5(t.Win("f.bin")), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(MD5, ContextsOfOneProviderAreIndependent) {
    const MD5Provider& md5 = MD5Provider::Instance();
    MD5Context a, b;
    // The two contexts are fed in turns. Each must end with the digest of its own text, "abc" for
    // a and "message digest" for b, whose first and last bytes match the vectors above: 0x90 and
    // 0x72, 0xF9 and 0xD0.
    md5.Init(a);
    md5.Init(b);
    md5.Update(a, "ab", 2);
    md5.Update(b, "message ", 8);
    md5.Update(a, "c", 1);
    md5.Update(b, "digest", 6);
    md5.Final(a);
    md5.Final(b);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.digest[0], 0x90);
    EXPECT_EQ(a.digest[15], 0x72);
    EXPECT_EQ(b.digest[0], 0xF9);
    EXPECT_EQ(b.digest[15], 0xD0);
}
