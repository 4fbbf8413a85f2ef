/*
 * Tests XmlParser, which loads an XML settings file named by a Windows-style path, moves a cursor
 * through nested sec elements by backslash-separated paths, reads and writes the val attribute of
 * key elements, and saves the file back. Each test writes exact bytes into a temporary folder,
 * loads them, drives the cursor with OpenSection, then compares the saved bytes with what it
 * expects. With false as its second argument OpenSection creates missing levels; with true it only
 * opens sections that exist. Every call fails before a successful Load, and each Load clears the
 * current section. A save must keep every byte it did not change, and a failed save leaves both
 * the file and the document as they were.
 */
#include "foundation/XmlParser.h"
#include "platform/Codepage.h"
#include "support/TempFolder.h"
#include "support/Unprivileged.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Each test gets its own TempFolder and parser. file() is the native path, used to write and
// inspect the bytes, and win() names the same file in the Windows form that Load takes.
class XmlFile : public testing::Test {
protected:
    // Loads the given bytes as settings.xml.
    bool LoadBytes(const std::string& bytes) {
        // The bytes are written before the load so that the parser sees exactly them. The load's
        // result is returned so that the damaged-file cases can assert that it was refused.
        WriteFile(file(), bytes);
        return xml.Load(win());
    }
    fs::path file() const { return t.Native() / "settings.xml"; }
    std::string win() const { return t.Win("settings.xml"); }
    std::string saved() const { return ReadFile(file()); }
    std::string Read(const std::string& key) {
        std::string out = "<none>";
        xml.ReadString(out, key);
        return out;
    }

    TempFolder t;
    XmlParser xml;
};

// A fresh document gets this declaration and then its root; the two-space indentation per level is
// seen in the expected text below.
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

} // namespace

TEST_F(XmlFile, MissingFileStartsAFreshDocumentAndSaveCreatesIt) {
    ASSERT_TRUE(xml.Load(win()));
    EXPECT_FALSE(fs::exists(file())) << "nothing is written before Save";
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), std::string(kDeclaration) + "<Kestromer/>\n");

    ASSERT_TRUE(xml.OpenSection("Config", false));
    // As a C++ literal this is "http:" with two backslashes and then single ones; the expected
    // attribute holds them unescaped.
    ASSERT_TRUE(xml.WriteString("Server", "http:\\\\updates\\update\\"));
    ASSERT_TRUE(xml.WriteInt("LogEnabled", 1));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), std::string(kDeclaration) +
                           "<Kestromer>\n"
                           "  <sec name=\"Config\">\n"
                           "    <key name=\"Server\" val=\"http:\\\\updates\\update\\\"/>\n"
                           "    <key name=\"LogEnabled\" val=\"1\"/>\n"
                           "  </sec>\n"
                           "</Kestromer>\n");
}

// The second Load of the still-missing file throws away the unsaved Config section, so the write
// finds no section and Config no longer exists.
TEST_F(XmlFile, EveryLoadOfAMissingFileStartsOver) {
    ASSERT_TRUE(xml.Load(win()));
    ASSERT_TRUE(xml.OpenSection("Config", false));
    ASSERT_TRUE(xml.WriteString("a", "1"));
    ASSERT_TRUE(xml.Load(win()));
    EXPECT_FALSE(xml.WriteString("a", "2")) << "no current section after a Load";
    EXPECT_FALSE(xml.OpenSection("Config", true));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), std::string(kDeclaration) + "<Kestromer/>\n");
}

class DamagedFile : public XmlFile, public testing::WithParamInterface<std::string> {};
TEST_P(DamagedFile, IsRefusedAndNeverOverwritten) {
    // After a refused load every operation fails, the save included, so the bytes on disk stay
    // exactly the damaged ones (checked at the end).
    EXPECT_FALSE(LoadBytes(GetParam()));
    EXPECT_NE(xml.LastError(), "") << "the parser's reason is kept";
    EXPECT_FALSE(xml.OpenSection("Config", false));
    // Even the root path fails, because there is no document to hold a root.
    EXPECT_FALSE(xml.OpenSection("\\", false));
    EXPECT_FALSE(xml.WriteString("a", "1"));
    EXPECT_EQ(Read("a"), "<none>");
    EXPECT_FALSE(xml.DeleteSection("Config"));
    EXPECT_FALSE(xml.Save());
    EXPECT_EQ(saved(), GetParam());
}
// The cases are an empty file, three leading bytes alone, whitespace only, unclosed elements,
// mismatched tags, two roots, an unknown encoding, and a byte 0x01 in text.
INSTANTIATE_TEST_SUITE_P(Xml, DamagedFile,
                         testing::Values(std::string(), std::string("\xEF\xBB\xBF"), std::string("   \n"),
                                         std::string("<Kestromer><sec name=\"Config\">"),
                                         std::string("<a></b>"), std::string("<a/><b/>"),
                                         std::string("<?xml version=\"1.0\" encoding=\"no-such\"?><a/>"),
                                         std::string("<a>\x01</a>")));

TEST_F(XmlFile, FolderAtThePathIsNoDocument) {
    // A folder where the file should be makes both Load and Save fail, and the folder is left in
    // place.
    fs::create_directory(file());
    EXPECT_FALSE(xml.Load(win()));
    EXPECT_EQ(xml.LastError(), "it is not a regular file");
    EXPECT_FALSE(xml.Save());
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(XmlFile, FailedLoadDropsTheOldDocument) {
    // Once a second load fails, nothing from the first document can be reached: the section cannot
    // be opened and its key reads as absent.
    ASSERT_TRUE(LoadBytes("<r><sec name=\"A\"><key name=\"k\" val=\"v\"/></sec></r>"));
    ASSERT_TRUE(xml.OpenSection("A", true));
    EXPECT_FALSE(LoadBytes("<r>"));
    EXPECT_FALSE(xml.OpenSection("A", true));
    EXPECT_EQ(Read("k"), "<none>");
}

// A global.xml as the product writes it: code page 1251, Cyrillic names and values, and content
// that the wrapper does not know. Only the changed value and the added key may differ after a save.
TEST_F(XmlFile, Cp1251FileKeepsEveryByteItDidNotChange) {
    // Both the entity references and the external entity stay as written in the saved bytes, so
    // the save keeps references instead of expanding them.
    const std::string before = platform::Utf8ToCp1251(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
        "<!DOCTYPE Global [\n<!ENTITY firm \"Квиллори\">\n<!ENTITY ext SYSTEM \"/etc/hostname\">\n]>\n"
        "<!-- общее хранилище -->\n"
        "<Global version=\"4\">\n"
        "\t<sec name=\"Software\">\n"
        "\t\t<sec name=\"Quillory\" owner=\"&firm;\">\n"
        "\t\t\t<key name=\"Название\" val=\"Сметы «Север»\" note=\"x\"/>\n"
        "\t\t\t<key name=\"Путь\" val=\".\\Data\\Базы\\старая.xkr\"/>\n"
        "\t\t\t<other a=\"1\">текст &amp; &firm; &ext;<![CDATA[ <сырой> ]]></other>\n"
        "\t\t\t<?product keep this?>\n"
        "\t\t</sec>\n"
        "\t</sec>\n"
        "</Global>\n"
        "<!-- хвост -->\n");
    ASSERT_TRUE(LoadBytes(before));
    // Both levels differ from the stored names in ASCII case only, and they still match.
    ASSERT_TRUE(xml.OpenSection("software\\QUILLORY", true));
    EXPECT_EQ(Read("Название"), "Сметы «Север»");
    EXPECT_EQ(Read("название"), "<none>") << "only ASCII letters match without case";
    // The existing value changes in place. The new key Код is appended as the last child of the
    // section, after the processing instruction, with the tab indentation of its siblings.
    ASSERT_TRUE(xml.WriteString("Путь", ".\\Data\\Базы\\новая.xkr"));
    // 漢 has no form in code page 1251, so the expected text below stores it as a numeric character
    // reference.
    ASSERT_TRUE(xml.WriteString("Код", "Ж-1 漢"));
    ASSERT_TRUE(xml.Save());

    const std::string after = platform::Utf8ToCp1251(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
        "<!DOCTYPE Global [\n<!ENTITY firm \"Квиллори\">\n<!ENTITY ext SYSTEM \"/etc/hostname\">\n]>\n"
        "<!-- общее хранилище -->\n"
        "<Global version=\"4\">\n"
        "\t<sec name=\"Software\">\n"
        "\t\t<sec name=\"Quillory\" owner=\"&firm;\">\n"
        "\t\t\t<key name=\"Название\" val=\"Сметы «Север»\" note=\"x\"/>\n"
        "\t\t\t<key name=\"Путь\" val=\".\\Data\\Базы\\новая.xkr\"/>\n"
        "\t\t\t<other a=\"1\">текст &amp; &firm; &ext;<![CDATA[ <сырой> ]]></other>\n"
        "\t\t\t<?product keep this?>\n"
        "\t\t\t<key name=\"Код\" val=\"Ж-1 &#28450;\"/>\n"
        "\t\t</sec>\n"
        "\t</sec>\n"
        "</Global>\n"
        "<!-- хвост -->\n");
    EXPECT_EQ(saved(), after);

    // A second parser reloads the saved file so that the reference is shown to read back as the
    // original character.
    XmlParser again;
    ASSERT_TRUE(again.Load(win()));
    ASSERT_TRUE(again.OpenSection("Software\\Quillory", true));
    std::string code;
    ASSERT_TRUE(again.ReadString(code, "Код"));
    EXPECT_EQ(code, "Ж-1 漢") << "a character outside the code page survives as a reference";
}

// Line feeds as CR LF.
std::string CrLf(const std::string& text) {
    // Each line feed becomes CR LF and other bytes pass through, so "a\nb" becomes "a\r\nb".
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// ASCII text as UTF-16 with its byte-order mark, in the byte order that libxml2 writes.
std::string Utf16(const std::string& ascii) {
    // After the two-byte mark, each byte is followed by a zero byte, so "<a" becomes the mark,
    // '<', 0, 'a', 0.
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A template for Declaring, with "%s" standing for the declared encoding.
const std::string kSettings = "<?xml version=\"1.0\" encoding=\"%s\"?>\n"
                              "<Kestromer>\n"
                              "  <sec name=\"Config\">\n"
                              "    <key name=\"LogEnabled\" val=\"1\"/>\n"
                              "  </sec>\n"
                              "</Kestromer>\n";
// The same template after WriteInt("MaxLogFiles", 3). The new key follows LogEnabled at the same
// indentation.
const std::string kSettingsAfterAWrite = "<?xml version=\"1.0\" encoding=\"%s\"?>\n"
                                         "<Kestromer>\n"
                                         "  <sec name=\"Config\">\n"
                                         "    <key name=\"LogEnabled\" val=\"1\"/>\n"
                                         "    <key name=\"MaxLogFiles\" val=\"3\"/>\n"
                                         "  </sec>\n"
                                         "</Kestromer>\n";

std::string Declaring(const std::string& text, const std::string& encoding) {
    // Replaces the first "%s" with the encoding, so "a%sb" with "x" gives "axb". Both templates
    // hold exactly one.
    const size_t at = text.find("%s");
    return text.substr(0, at) + encoding + text.substr(at + 2);
}

// Pairs a name for test output with the function that turns a template into the bytes of the file.
// PrintTo makes gtest print only that name.
struct StoredForm {
    const char* what;
    std::string (*bytes)(const std::string& text);
};
void PrintTo(const StoredForm& f, std::ostream* os) {
    *os << f.what;
}

class FileForm : public XmlFile, public testing::WithParamInterface<StoredForm> {};

// A file comes back byte for byte after a load and a save, and a change keeps its form: its line
// breaks, its encoding and its declaration.
TEST_P(FileForm, StaysAsLoaded) {
    const StoredForm& form = GetParam();
    // First a plain round trip, which must give back the loaded bytes. The write then proves that
    // the new line gets the same line breaks and encoding, because the expected text goes through
    // the same form.bytes.
    const std::string before = form.bytes(kSettings);
    ASSERT_TRUE(LoadBytes(before));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), before);

    ASSERT_TRUE(xml.OpenSection("Config", true));
    EXPECT_EQ(Read("LogEnabled"), "1");
    ASSERT_TRUE(xml.WriteInt("MaxLogFiles", 3));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), form.bytes(kSettingsAfterAWrite));
}

// The two UTF-16 cases differ only in CR LF. The last lambda names each instance after its form.
INSTANTIATE_TEST_SUITE_P(
    Xml, FileForm,
    testing::Values(StoredForm{"Utf8CrLf", [](const std::string& t) { return CrLf(Declaring(t, "utf-8")); }},
                    StoredForm{"Cp1251CrLf",
                               [](const std::string& t) { return CrLf(Declaring(t, "windows-1251")); }},
                    StoredForm{"Utf16LittleEndianCrLf",
                               [](const std::string& t) { return Utf16(CrLf(Declaring(t, "UTF-16"))); }},
                    StoredForm{"Utf16", [](const std::string& t) { return Utf16(Declaring(t, "UTF-16")); }}),
    [](const testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.what); });

// Encodings that encode the markup itself: the save would never load again, so it fails and
// the file stays as it was.
class MarkupEncoding : public XmlFile, public testing::WithParamInterface<const char*> {};

TEST_P(MarkupEncoding, SaveThatWouldNotLoadAgainFailsAndKeepsTheFile) {
    // The load of plain ASCII markup succeeds and only the save is refused.
    const std::string before = Declaring(kSettings, GetParam());
    ASSERT_TRUE(LoadBytes(before));
    ASSERT_TRUE(xml.OpenSection("Config", true));
    ASSERT_TRUE(xml.WriteInt("MaxLogFiles", 3));
    EXPECT_FALSE(xml.Save());
    EXPECT_EQ(saved(), before);
    // The folder holds only settings.xml, so nothing written during the failed save is left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.Native()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";
}

// Only the first two characters are used because gtest allows letters, digits and underscores in
// parameter names, and both encodings contain a hyphen.
INSTANTIATE_TEST_SUITE_P(Xml, MarkupEncoding, testing::Values("UTF-7", "HZ-GB-2312"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, 2);
                         });

TEST_F(XmlFile, DeclarationByteOrderMarkAndLayoutStayAsLoaded) {
    // The file has no declaration, starts with three leading bytes, and indents by four spaces. A
    // save without changes must return exactly these bytes.
    const std::string before = "\xEF\xBB\xBF<root>\n    <sec name=\"A\">\n    </sec>\n</root>\n";
    ASSERT_TRUE(LoadBytes(before));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), before) << "no declaration is added to a file without one";

    ASSERT_TRUE(xml.OpenSection("A", true));
    ASSERT_TRUE(xml.WriteString("k", "v"));
    // Both levels are created in one call. The new sections are written on one line at the
    // siblings' indentation, while the key inside A gets a line of its own at six spaces.
    ASSERT_TRUE(xml.OpenSection("B\\C", false));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), "\xEF\xBB\xBF<root>\n"
                       "    <sec name=\"A\">\n"
                       "      <key name=\"k\" val=\"v\"/>\n"
                       "    </sec>\n"
                       "    <sec name=\"B\"><sec name=\"C\"/></sec>\n"
                       "</root>\n");
}

TEST_F(XmlFile, SectionPathsWalkFromTheRoot) {
    ASSERT_TRUE(xml.Load(win()));
    // With false, every missing level of the four-level path is created.
    ASSERT_TRUE(xml.OpenSection("Software\\Quillory\\TAVRIN40\\BaseVersion", false));
    ASSERT_TRUE(xml.WriteString("xkr", "4.1"));
    // Doubled leading and trailing backslashes are skipped, so this reaches the same section that
    // was written above.
    ASSERT_TRUE(xml.OpenSection("\\\\Software\\Quillory\\TAVRIN40\\BaseVersion\\", false));
    EXPECT_EQ(Read("xkr"), "4.1") << "leading and trailing backslashes do not count";
    ASSERT_TRUE(xml.OpenSection("Software\\Quillory\\TAVRIN40\\BaseVersion", false));
    ASSERT_TRUE(xml.Save());
    const std::string once = saved();
    // find and rfind agree only if BaseVersion occurs once in the saved text.
    EXPECT_EQ(once.find("BaseVersion"), once.rfind("BaseVersion")) << "an existing path creates nothing";

    ASSERT_TRUE(xml.OpenSection("\\\\", true)) << "backslashes only: the root";
    ASSERT_TRUE(xml.WriteString("atRoot", "1"));
    // An empty path fails without moving the cursor. The failed lookup below, by contrast, clears
    // it.
    EXPECT_FALSE(xml.OpenSection("", true));
    EXPECT_EQ(Read("atRoot"), "1") << "an empty path leaves the current section";

    EXPECT_FALSE(xml.OpenSection("Software\\Missing", true));
    EXPECT_EQ(Read("atRoot"), "<none>") << "a failed open leaves no current section";
    EXPECT_FALSE(xml.WriteString("atRoot", "2"));
    // The empty level between the doubled backslashes is refused even though creation is allowed.
    EXPECT_FALSE(xml.OpenSection("Software\\\\Quillory", false)) << "an empty level is never created";
    EXPECT_TRUE(xml.OpenSection("\\", true));
    EXPECT_EQ(Read("atRoot"), "1");
}

TEST_F(XmlFile, NamesMatchWithoutAsciiCaseAndTagsExactly) {
    // Tags are matched exactly: SEC, KEY and the prefixed x:sec are skipped. Section and key names
    // are matched ignoring ASCII case.
    ASSERT_TRUE(LoadBytes("<r><SEC name=\"Config\"/><sec name=\"Config\"><key name=\"Port\" val=\"8080\"/>"
                          "<KEY name=\"Other\" val=\"x\"/></sec><x:sec xmlns:x=\"u\" name=\"Ns\"/></r>"));
    // The SEC element comes first but is no section, so every spelling lands on the lowercase sec
    // that holds Port.
    for (const char* name : {"Config", "config", "CONFIG", "cOnFiG"}) {
        ASSERT_TRUE(xml.OpenSection(name, true)) << name;
        EXPECT_EQ(Read("PORT"), "8080");
    }
    EXPECT_EQ(Read("Other"), "<none>") << "a KEY element is no key";
    EXPECT_FALSE(xml.OpenSection("Ns", true)) << "a prefixed element is no section";
    // A name must match whole: neither a prefix nor a longer name finds Config.
    EXPECT_FALSE(xml.OpenSection("Confi", true));
    EXPECT_FALSE(xml.OpenSection("Config2", true));
}

TEST_F(XmlFile, FirstOfSameNamedSiblingsIsReadWrittenAndDeleted) {
    // A and a match the same lookups. k and K in A do too, so the first of each pair is the one
    // that is read.
    ASSERT_TRUE(LoadBytes("<r><sec name=\"A\"><key name=\"k\" val=\"1\"/><key name=\"K\" val=\"2\"/></sec>"
                          "<sec name=\"a\"><key name=\"k\" val=\"3\"/></sec></r>"));
    ASSERT_TRUE(xml.OpenSection("A", true));
    EXPECT_EQ(Read("k"), "1");
    // This changes the val of K in A. The change disappears with A below.
    ASSERT_TRUE(xml.WriteString("K", "9"));
    ASSERT_TRUE(xml.OpenSection("\\", true));
    // Deleting "a" removes the first match, A, so the saved file keeps only the second section.
    // The save also ends the root with a line break that the loaded bytes lacked.
    ASSERT_TRUE(xml.DeleteSection("a"));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), "<r><sec name=\"a\"><key name=\"k\" val=\"3\"/></sec></r>\n");
}

// Lookups find the same section as a scan in document order while sections come and go: after
// the first of two same-named siblings goes, the second is found; a removed section takes the
// sections inside it along; a section made anew starts empty.
TEST_F(XmlFile, LookupsFollowSectionsAddedAndRemoved) {
    ASSERT_TRUE(LoadBytes("<r><sec name=\"A\"><key name=\"k\" val=\"1\"/><sec name=\"In\"/></sec>"
                          "<sec name=\"b\"/><sec name=\"a\"><key name=\"k\" val=\"2\"/></sec></r>"));
    // This path resolves through the first A to its inner section In.
    ASSERT_TRUE(xml.OpenSection("a\\in", true));
    ASSERT_TRUE(xml.OpenSection("a", true));
    EXPECT_EQ(Read("k"), "1");
    ASSERT_TRUE(xml.OpenSection("\\", true));
    // The first A goes, and with it In and its k=1, so "A" now finds the former second sibling
    // with k=2.
    ASSERT_TRUE(xml.DeleteSection("A"));
    ASSERT_TRUE(xml.OpenSection("A", true));
    EXPECT_EQ(Read("k"), "2");
    EXPECT_FALSE(xml.OpenSection("A\\In", true)) << "the inner section went with the first A";

    ASSERT_TRUE(xml.OpenSection("\\", true));
    ASSERT_TRUE(xml.DeleteSection("a"));
    EXPECT_FALSE(xml.OpenSection("A", true));
    // After both are deleted, A\In is created anew with false, with no keys, and it is appended
    // after b.
    ASSERT_TRUE(xml.OpenSection("A\\In", false));
    ASSERT_TRUE(xml.WriteString("k", "3"));
    ASSERT_TRUE(xml.OpenSection("a", true));
    EXPECT_EQ(Read("k"), "<none>");
    ASSERT_TRUE(xml.OpenSection("a\\IN", true));
    EXPECT_EQ(Read("k"), "3");
    EXPECT_TRUE(xml.OpenSection("B", true));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), "<r><sec name=\"b\"/><sec name=\"A\"><sec name=\"In\"><key name=\"k\" val=\"3\"/>"
                       "</sec></sec></r>\n");

    // A new load starts over.
    ASSERT_TRUE(xml.Load(win()));
    // The new load reads the saved file, where A\In exists.
    EXPECT_TRUE(xml.OpenSection("a\\in", true));
}

TEST_F(XmlFile, EmptyOrMissingValuesReadAsAbsent) {
    // An empty val, a key with no val, a missing key and an empty name all read as absent. The key
    // without a name never matches.
    ASSERT_TRUE(LoadBytes("<r><sec name=\"S\"><key name=\"empty\" val=\"\"/><key name=\"none\"/>"
                          "<key val=\"nameless\"/></sec></r>"));
    ASSERT_TRUE(xml.OpenSection("S", true));
    EXPECT_EQ(Read("empty"), "<none>");
    EXPECT_EQ(Read("none"), "<none>");
    EXPECT_EQ(Read("missing"), "<none>");
    EXPECT_EQ(Read(""), "<none>");
    ASSERT_TRUE(xml.WriteString("written", ""));
    EXPECT_EQ(Read("written"), "<none>") << "an empty value reads back as missing";
    std::int32_t n = 7;
    // The failed ReadInt leaves n at 7.
    EXPECT_FALSE(xml.ReadInt(n, "empty"));
    EXPECT_EQ(n, 7);
}

// The stored text, whether ReadInt should succeed, and the value it should give.
struct IntCase {
    const char* text;
    bool ok;
    std::int32_t value;
    friend std::ostream& operator<<(std::ostream& os, const IntCase& c) { return os << '"' << c.text << '"'; }
};
class ReadIntCase : public XmlFile, public testing::WithParamInterface<IntCase> {};
// The text is stored as a string and read back as an integer. Leading spaces and a sign are taken,
// reading stops at the first non-digit ("12abc" gives 12), and "abc" gives 0 and still succeeds.
// Text beyond the int32 range, such as 2147483648, one past INT32_MAX, fails and leaves n at
// 12345.
TEST_P(ReadIntCase, ReadsAsAtoiWithinTheRange) {
    ASSERT_TRUE(xml.Load(win()));
    ASSERT_TRUE(xml.OpenSection("S", false));
    ASSERT_TRUE(xml.WriteString("n", GetParam().text));
    std::int32_t n = 12345;
    EXPECT_EQ(xml.ReadInt(n, "n"), GetParam().ok);
    EXPECT_EQ(n, GetParam().ok ? GetParam().value : 12345);
}
INSTANTIATE_TEST_SUITE_P(Xml, ReadIntCase,
                         testing::Values(IntCase{"42", true, 42}, IntCase{"  -7", true, -7},
                                         IntCase{"+3", true, 3}, IntCase{"12abc", true, 12},
                                         IntCase{"abc", true, 0}, IntCase{"2147483647", true, 2147483647},
                                         IntCase{"-2147483648", true, INT32_MIN},
                                         IntCase{"2147483648", false, 0}, IntCase{"-2147483649", false, 0},
                                         IntCase{"99999999999999999999", false, 0}));

TEST_F(XmlFile, WriteChangesOnlyTheValueInPlaceOrAppendsAfterEverything) {
    // Only the val of key "a" changes. The write named it "A", yet its name, its extra attribute
    // and the attribute order stay. The new keys go after the inner sec, at the end of S.
    ASSERT_TRUE(LoadBytes("<r><sec name=\"S\"><key name=\"a\" extra=\"e\" val=\"old\"/><sec name=\"In\"/>"
                          "</sec></r>"));
    ASSERT_TRUE(xml.OpenSection("S", true));
    ASSERT_TRUE(xml.WriteString("A", "new"));
    ASSERT_TRUE(xml.WriteInt("neg", -5));
    // The expected text escapes &, <, > and the double quote, writes the tab as &#9; and leaves
    // the apostrophe as it is. The reload below returns the original string.
    ASSERT_TRUE(xml.WriteString("q", "a&b<c>\"d\"'\t"));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(),
              "<r><sec name=\"S\"><key name=\"a\" extra=\"e\" val=\"new\"/><sec name=\"In\"/>"
              "<key name=\"neg\" val=\"-5\"/><key name=\"q\" val=\"a&amp;b&lt;c&gt;&quot;d&quot;'&#9;\"/>"
              "</sec></r>\n");
    XmlParser again;
    ASSERT_TRUE(again.Load(win()));
    ASSERT_TRUE(again.OpenSection("S", true));
    std::string q;
    ASSERT_TRUE(again.ReadString(q, "q"));
    EXPECT_EQ(q, "a&b<c>\"d\"'\t");
}

TEST_F(XmlFile, TextThatCannotBeStoredIsRefused) {
    ASSERT_TRUE(xml.Load(win()));
    ASSERT_TRUE(xml.OpenSection("S", false));
    // Values that are not valid UTF-8, a value with an embedded NUL, an invalid or empty key name,
    // and an invalid section name are all refused. Only the section S is saved.
    EXPECT_FALSE(xml.WriteString("bad", "\xFF\xFE"));
    EXPECT_FALSE(xml.WriteString("bad", std::string("a\0b", 3)));
    EXPECT_FALSE(xml.WriteString("\xC3", "v"));
    EXPECT_FALSE(xml.WriteString("", "v"));
    EXPECT_FALSE(xml.OpenSection("\xC3", false));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), std::string(kDeclaration) + "<Kestromer>\n  <sec name=\"S\"/>\n</Kestromer>\n");
}

TEST_F(XmlFile, DeleteSectionKeepsTheCursorAndTheLayout) {
    ASSERT_TRUE(
        LoadBytes("<r>\n  <sec name=\"T\">\n    <sec name=\"Gone\">\n      <key name=\"k\" val=\"1\"/>\n"
                  "    </sec>\n    <sec name=\"Kept\"/>\n  </sec>\n</r>\n"));
    ASSERT_TRUE(xml.OpenSection("T", true));
    EXPECT_FALSE(xml.DeleteSection("Missing"));
    ASSERT_TRUE(xml.WriteString("after1", "1")) << "still in T";
    // DeleteSection removes a child of the current section, matched without ASCII case, and the
    // cursor stays in T. One whitespace run beside Gone goes with it, so no blank line is left.
    ASSERT_TRUE(xml.DeleteSection("gone"));
    ASSERT_TRUE(xml.WriteString("after2", "2")) << "still in T";
    EXPECT_FALSE(xml.DeleteSection("gone"));
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(),
              "<r>\n  <sec name=\"T\">\n    <sec name=\"Kept\"/>\n    <key name=\"after1\" val=\"1\"/>\n"
              "    <key name=\"after2\" val=\"2\"/>\n  </sec>\n</r>\n");

    ASSERT_TRUE(xml.Load(win()));
    // The reload clears the cursor, so there is no current section to delete from.
    EXPECT_FALSE(xml.DeleteSection("T")) << "no current section after a Load";
}

TEST_F(XmlFile, FailedSaveLeavesTheOldFileAndTheDocument) {
    const std::string before = "<r><sec name=\"S\"><key name=\"k\" val=\"old\"/></sec></r>\n";
    ASSERT_TRUE(LoadBytes(before));
    ASSERT_TRUE(xml.OpenSection("S", true));
    ASSERT_TRUE(xml.WriteString("k", "new"));

    // A read-only file is not replaced. Its permissions are restored right after the check.
    fs::permissions(file(), fs::perms(0444));
    EXPECT_FALSE(xml.Save()) << "a read-only file is not replaced";
    EXPECT_EQ(saved(), before);
    fs::permissions(file(), fs::perms(0644));

    fs::remove(file());
    fs::create_directory(file());
    // A folder at the path also makes the save fail, and the folder is left in place.
    EXPECT_FALSE(xml.Save()) << "a folder is not replaced";
    EXPECT_TRUE(fs::is_directory(file()));
    fs::remove(file());

    // Neither failure touched the document or the cursor, so the next save writes the new value.
    EXPECT_EQ(Read("k"), "new") << "the document and the cursor are unchanged";
    ASSERT_TRUE(xml.Save());
    EXPECT_EQ(saved(), "<r><sec name=\"S\"><key name=\"k\" val=\"new\"/></sec></r>\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.Native()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";
}

TEST_F(XmlFile, SaveThatWouldNotLoadAgainIsRefused) {
    // libxml2 reads a file declared UTF-7 whose markup is plain ASCII, but writes all of it in
    // UTF-7 ("+ADw-" for "<"), which it cannot recognise on reading.
    const std::string before = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<r><sec name=\"S\"/></r>\n";
    // The document stays in memory after the refused save, as the last Read shows.
    ASSERT_TRUE(LoadBytes(before));
    ASSERT_TRUE(xml.OpenSection("S", true));
    ASSERT_TRUE(xml.WriteString("k", "v"));
    EXPECT_FALSE(xml.Save());
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(Read("k"), "v") << "the document stays";
}

TEST_F(XmlFile, SaveIntoAReadOnlyFolderFailsCleanly) {
    ASSERT_TRUE(LoadBytes("<r/>"));
    ASSERT_TRUE(xml.OpenSection("\\", true));
    ASSERT_TRUE(xml.WriteString("k", "v"));
    testsupport::OpenToEveryone(t.Native());
    // The folder allows no new entries. The save runs unprivileged because a privileged user is
    // not held back by folder permissions.
    fs::permissions(t.Native(), fs::perms(0555));
    testsupport::RunUnprivileged([&] { EXPECT_FALSE(xml.Save()); });
    fs::permissions(t.Native(), fs::perms(0755));
    // The file still holds what was loaded.
    EXPECT_EQ(saved(), "<r/>");
}

// A FIFO or a device where the file should be is a file that cannot be read, and never holds
// the load.
TEST_F(XmlFile, FifoOrDeviceAtThePathIsUnreadable) {
    // Opening a FIFO for reading can block until a writer appears, so the watchdog bounds the test
    // to 30 seconds.
    testsupport::Watchdog watchdog(std::chrono::seconds(30), "a load that blocks");
    ASSERT_EQ(::mkfifo(file().c_str(), 0666), 0);
    // The FIFO at the file's own path and a device given by a Windows-style path. Both loads fail,
    // and the saves then fail too.
    for (const std::string& path : {win(), std::string("\\dev\\zero")}) {
        EXPECT_FALSE(xml.Load(path)) << path;
        EXPECT_FALSE(xml.Save()) << path;
    }
    EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_F(XmlFile, SaveOnADriveThatDoesNotExistFails) {
    // Nothing exists on drive D:, so the load gives a fresh document, but the save has nowhere to
    // write.
    EXPECT_TRUE(xml.Load("D:\\Prog\\kestrom.xml")) << "nothing exists there: a fresh document";
    EXPECT_FALSE(xml.Save());
}

TEST(Xml, NothingWorksBeforeALoad) {
    // A parser with no Load: every call fails and leaves its output arguments untouched.
    XmlParser xml;
    std::string out = "x";
    std::int32_t n = 1;
    EXPECT_FALSE(xml.Save());
    EXPECT_FALSE(xml.OpenSection("A", false));
    EXPECT_FALSE(xml.ReadString(out, "a"));
    EXPECT_FALSE(xml.ReadInt(n, "a"));
    EXPECT_FALSE(xml.WriteString("a", "b"));
    EXPECT_FALSE(xml.WriteInt("a", 1));
    EXPECT_FALSE(xml.DeleteSection("A"));
    EXPECT_EQ(out, "x");
    EXPECT_EQ(n, 1);
}
