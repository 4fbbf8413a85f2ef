// Reading the server's lists: acceptance of DBInfo elements, the version masks, refused
// documents and documents that try to reach outside the file.
#include "AnalyzerFixture.h"

#include "platform/Codepage.h"

#include <cmath>
#include <fstream>
#include <functional>

namespace enginetest {
namespace {

// ---------------------------------------------------------------------------------------------
// Version texts.

struct VersionCase {
    const char* text;
    std::int32_t type;
    bool accepted;
    std::uint32_t major;
    std::uint32_t minor;
    friend void PrintTo(const VersionCase& c, std::ostream* os) {
        *os << '"' << c.text << "\" type " << c.type;
    }
};

class ParseVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersionTest, ReadsMajorAndMinorOrRefusesWithZero) {
    const VersionCase& c = GetParam();
    // Seeded with 77 so that both fields must be written. An accepted text puts its numbers there,
    // and a refused one must leave 0 in each.
    VersionPair out{77, 77};
    EXPECT_EQ(DBAnalyzer::ParseVersion(out, c.text, c.type), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(out.major, c.major) << '"' << c.text << '"';
    EXPECT_EQ(out.minor, c.minor) << '"' << c.text << '"';
}

// Traced through the cases: "5.3" gives 5,3, and "007.010" gives 7,10 because leading zeros are
// read as decimal. A blank, a sign, an empty part, a trailing dot or a fourth part refuses the
// text. The first two numbers may reach 2147483647, and 2147483648 in either of them is refused.
// The third part is not bounded: "5.3.12345678901" still gives 5,3. Type 0 and type 4 are
// accepted, while -1 and 5 are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTest,
    testing::Values(VersionCase{"5.3.1", 0, true, 5, 3}, VersionCase{"12.0.7", 4, true, 12, 0},
                    VersionCase{"5.2.0", 0, true, 5, 2},
                    // Fewer than two dots: the missing numbers read as 0.
                    VersionCase{"5.3", 0, true, 5, 3}, VersionCase{"12", 0, true, 12, 0},
                    VersionCase{"007.010", 0, true, 7, 10}, VersionCase{"", 0, false, 0, 0},
                    VersionCase{"5.", 0, false, 0, 0}, VersionCase{".5", 0, false, 0, 0},
                    VersionCase{"1..2", 0, false, 0, 0}, VersionCase{"5..1", 0, false, 0, 0},
                    VersionCase{"5.x.1", 0, false, 0, 0}, VersionCase{"a.b.c", 0, false, 0, 0},
                    VersionCase{"1.2.3.4", 0, false, 0, 0}, VersionCase{" 5.2", 0, false, 0, 0},
                    VersionCase{"-5.2", 0, false, 0, 0}, VersionCase{"5.2.", 0, false, 0, 0},
                    VersionCase{"2147483647.2147483647.1", 0, true, 2147483647u, 2147483647u},
                    VersionCase{"2147483648.0.0", 0, false, 0, 0},
                    VersionCase{"1.2147483648.0", 0, false, 0, 0},
                    VersionCase{"12345678901.0.0", 0, false, 0, 0},
                    VersionCase{"5.3.12345678901", 0, true, 5, 3}, VersionCase{"5.3.1", -1, false, 0, 0},
                    VersionCase{"5.3.1", 5, false, 0, 0}));

// ---------------------------------------------------------------------------------------------
// Version masks.

struct MaskCase {
    // Five mask texts, the same count as the types 0 to 4 that ParseVersion accepts. The fixture's
    // WriteGlobal writes them out.
    std::array<std::string, 5> masks;
    // The value LoadVersionMasks is expected to return for this set.
    bool loaded;
    friend void PrintTo(const MaskCase& c, std::ostream* os) {
        for (const std::string& mask : c.masks)
            *os << '"' << mask << "\" ";
    }
};

class VersionMasksTest : public AnalyzerTest, public testing::WithParamInterface<MaskCase> {};

// The fixture member must be set before WriteGlobal, since the written global XML holds whatever
// `masks` contains at that moment.
TEST_P(VersionMasksTest, LoadsOnlyWhenEveryMaskParses) {
    masks = GetParam().masks;
    WriteGlobal();
    EXPECT_EQ(analyzer.LoadVersionMasks(), GetParam().loaded);
}

// A single bad mask refuses the whole set, wherever it stands: an empty text in the second place,
// "5..1" in the first, or "a.b.c" in the last. "0.0.0" and "2" parse.
INSTANTIATE_TEST_SUITE_P(Masks, VersionMasksTest,
                         testing::Values(MaskCase{{"5.3.1", "1.0", "2", "0.0.0", "10.20.30"}, true},
                                         MaskCase{{"5.3.1", "", "2", "0.0", "1.0"}, false},
                                         MaskCase{{"5..1", "1.0", "2", "0.0", "1.0"}, false},
                                         MaskCase{{"1.0", "1.0", "2", "0.0", "a.b.c"}, false}));

// No WriteGlobal call precedes this, and LoadVersionMasks must then report false.
TEST_F(AnalyzerTest, VersionMasksFailWithoutGlobalXml) {
    EXPECT_FALSE(analyzer.LoadVersionMasks());
}

// ---------------------------------------------------------------------------------------------
// Acceptance of one DBInfo element. The mask of type 0 (TYPE 1) is 5.2, the others 0.0.

std::string Property(const std::string& key, const std::string& value) {
    // Key and value are pasted in unescaped. Callers therefore pass text already valid inside a
    // quoted attribute, or entity references such as "&e12;" that are meant to be expanded by the
    // parser.
    return "<Property SKey=\"" + key + "\" SValue=\"" + value + "\"/>";
}

// A complete element; `properties` replace the standard ones (name, code, date, TYPE 2).
std::string Element(const std::string& properties, const std::string& attributes = "Path=\"a.rar\"") {
    // The default attributes give a Path of "a.rar". Cases that pass their own `attributes` must
    // supply Path themselves, or the element is dropped.
    return "<DBInfo " + attributes + ">" + properties + "</DBInfo>";
}

// TYPE "2" is stored as type 1, whose mask is 0.0. BASEVERSION is written only for a non-empty
// `version`. So Complete("1") gives a type-0 element with no version, which mask 5.2 drops, while
// Complete() is accepted without one.
std::string Complete(const std::string& type = "2", const std::string& version = "",
                     const std::string& date = "31.12.2024") {
    std::string p = Property("BASENAME", "Сборник") + Property("BASECODE", "ФЕР-01") +
                    Property("TYPE", type) + Property("UPDATEDATE", date);
    if (!version.empty())
        p += Property("BASEVERSION", version);
    return p;
}

// `what` names the case in output through PrintTo and CaseName. `check` holds extra assertions for
// accepted elements only.
struct AcceptanceCase {
    const char* what;
    friend void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.what; }
    std::string element;
    bool accepted;
    // May be empty; the test calls it only when it is set.
    std::function<void(const DBInfo&)> check;
};

class AcceptanceTest : public AnalyzerTest, public testing::WithParamInterface<AcceptanceCase> {};

TEST_P(AcceptanceTest, AcceptsCompleteElementsAboveTheMask) {
    const AcceptanceCase& c = GetParam();
    StartStore();
    // WriteList returns the path of the written file. The file name it uses here is the one
    // expected in listFile below.
    const std::string list =
        WriteList("<?xml version=\"1.0\" encoding=\"utf-8\"?><Allbase>" + c.element + "</Allbase>");
    // The list itself loads even when its only element is dropped, so dropping shows only in the
    // count. The `true` argument clears records from earlier calls.
    ASSERT_TRUE(analyzer.LoadList(list, true)) << c.what;
    ASSERT_EQ(analyzer.GetCount(), c.accepted ? 1u : 0u) << c.what;
    if (c.accepted) {
        const DBInfo& info = *analyzer.GetAt(0);
        // A freshly accepted record starts as bsNew with userDate 0, and listFile names the list
        // it came from.
        EXPECT_EQ(info.state, bsNew);
        EXPECT_EQ(info.userDate, 0u);
        EXPECT_EQ(info.listFile, ".dbinfo.xml");
        if (c.check)
            c.check(info);
    }
}

AcceptanceCase Accepted(const char* what, std::string element,
                        std::function<void(const DBInfo&)> check = {}) {
    // Accepted cases may add a check; dropped cases never have one, since no record exists to
    // inspect.
    return {what, std::move(element), true, std::move(check)};
}
AcceptanceCase Dropped(const char* what, std::string element) {
    return {what, std::move(element), false, {}};
}

// TYPE must read as 1 to 5 and is stored minus one: "2" gives 1, "3" gives 2 and "5" gives 4. "0",
// "6", "-1" and "abc" are dropped. "  +3 типа" is read by its leading integer 3, skipping blanks
// and the plus sign. "4294967298" is 2^32 + 2, and it must be dropped rather than read as 2.
INSTANTIATE_TEST_SUITE_P(
    Elements, AcceptanceTest,
    testing::Values(
        Accepted("every field read",
                 Element(Complete("2", "3.1") + Property("TYPENAME", "Цены"),
                         "Path=\"Сборник 01.rar\" ArchiveSize=\"1048576\" MD5=\"ABCDEF\""),
                 [](const DBInfo& i) {
                     EXPECT_EQ(i.name, "Сборник");
                     EXPECT_EQ(i.code, "ФЕР-01");
                     // TYPE "2" is stored as type 1.
                     EXPECT_EQ(i.type, 1);
                     EXPECT_EQ(i.typeName, "Цены");
                     // UPDATEDATE is read as day.month.year. Single digits such as "1.2.2024"
                     // pass, while "2024-12-31" and month 13 drop the element, as does a missing
                     // date.
                     EXPECT_EQ(i.serverDate, Date(31, 12, 2024));
                     // The version is kept as text. For type 0 the mask 5.2 applies: "5.2" and
                     // "5.2.0" equal it and pass, "5" reads as 5.0 and falls below, and a missing
                     // or refused version is dropped. Under mask 0.0 a missing version passes.
                     EXPECT_EQ(i.version, "3.1");
                     EXPECT_EQ(i.path, "Сборник 01.rar");
                     EXPECT_EQ(i.md5, "ABCDEF");
                     // ArchiveSize is read as a leading decimal number: " 1536.5 bytes" gives
                     // 1536.5 and "2e3" gives 2000. "abc", "0x10" and "inf" give 0, and an absent
                     // attribute gives 1.
                     EXPECT_EQ(i.archiveSize, 1048576.0);
                 }),
        Accepted("keys in any case",
                 Element(Property("basename", "N") + Property("UpdateDate", "01.02.2024") +
                         Property("BaseCode", "c") + Property("type", "3")),
                 [](const DBInfo& i) {
                     // Property keys match in any case. The element name Property and the
                     // attribute names SKey and Path must match exactly, or the element is
                     // dropped.
                     EXPECT_EQ(i.name, "N");
                     EXPECT_EQ(i.code, "c");
                     EXPECT_EQ(i.type, 2);
                     EXPECT_EQ(i.serverDate, Date(1, 2, 2024));
                 }),
        Accepted("values kept as they stand, blanks included",
                 Element(Property("BASENAME", " N ") + Property("BASECODE", " c") + Property("TYPE", "2") +
                         Property("UPDATEDATE", "1.2.2024")),
                 [](const DBInfo& i) {
                     // Values are not trimmed: blanks around a name or code stay in the record.
                     EXPECT_EQ(i.name, " N ");
                     EXPECT_EQ(i.code, " c");
                 }),
        Accepted("a later key wins, a property without SValue is ignored",
                 Element(Complete() + Property("BASENAME", "Второй") + "<Property SKey=\"BASENAME\"/>" +
                         "<Property SValue=\"x\"/>"),
                 [](const DBInfo& i) { EXPECT_EQ(i.name, "Второй"); }),
        Dropped("no TYPE", Element(Property("BASENAME", "N") + Property("BASECODE", "c") +
                                   Property("UPDATEDATE", "01.02.2024"))),
        Dropped("TYPE 0", Element(Complete("0"))), Dropped("TYPE 6", Element(Complete("6"))),
        Dropped("TYPE -1", Element(Complete("-1"))), Dropped("TYPE abc", Element(Complete("abc"))),
        Accepted("TYPE 5 is type 4", Element(Complete("5")), [](const DBInfo& i) { EXPECT_EQ(i.type, 4); }),
        Accepted("TYPE read as its leading integer", Element(Complete("  +3 типа")),
                 [](const DBInfo& i) { EXPECT_EQ(i.type, 2); }),
        Dropped("TYPE far out of range", Element(Complete("4294967298"))),
        Dropped("date 2024-12-31", Element(Complete("2", "", "2024-12-31"))),
        Dropped("date 31.13.2024", Element(Complete("2", "", "31.13.2024"))),
        Dropped("no date",
                Element(Property("BASENAME", "N") + Property("BASECODE", "c") + Property("TYPE", "2"))),
        Dropped("no Path attribute", Element(Complete(), "ArchiveSize=\"5\"")),
        Dropped("empty Path", Element(Complete(), "Path=\"\"")),
        Dropped("attribute name in another case", Element(Complete(), "path=\"a.rar\"")),
        Dropped("empty name", Element(Property("BASENAME", "") + Property("BASECODE", "c") +
                                      Property("TYPE", "2") + Property("UPDATEDATE", "01.02.2024"))),
        Dropped("no code", Element(Property("BASENAME", "N") + Property("TYPE", "2") +
                                   Property("UPDATEDATE", "01.02.2024"))),
        Dropped("Property element in another case",
                "<DBInfo Path=\"a.rar\"><property SKey=\"BASENAME\" SValue=\"N\"/>" +
                    Property("BASECODE", "c") + Property("TYPE", "2") + Property("UPDATEDATE", "01.02.2024") +
                    "</DBInfo>"),
        Dropped("SKey attribute in another case",
                Element("<Property skey=\"BASENAME\" SValue=\"N\"/>" + Property("BASECODE", "c") +
                        Property("TYPE", "2") + Property("UPDATEDATE", "01.02.2024"))),
        Accepted("ArchiveSize absent", Element(Complete()),
                 [](const DBInfo& i) { EXPECT_EQ(i.archiveSize, 1.0); }),
        Accepted("ArchiveSize abc", Element(Complete(), "Path=\"a.rar\" ArchiveSize=\"abc\""),
                 [](const DBInfo& i) { EXPECT_EQ(i.archiveSize, 0.0); }),
        Accepted("ArchiveSize leading number",
                 Element(Complete(), "Path=\"a.rar\" ArchiveSize=\" 1536.5 bytes\""),
                 [](const DBInfo& i) { EXPECT_EQ(i.archiveSize, 1536.5); }),
        Accepted("ArchiveSize with exponent", Element(Complete(), "Path=\"a.rar\" ArchiveSize=\"2e3\""),
                 [](const DBInfo& i) { EXPECT_EQ(i.archiveSize, 2000.0); }),
        Accepted("ArchiveSize never hexadecimal", Element(Complete(), "Path=\"a.rar\" ArchiveSize=\"0x10\""),
                 [](const DBInfo& i) { EXPECT_EQ(i.archiveSize, 0.0); }),
        Accepted("ArchiveSize never inf", Element(Complete(), "Path=\"a.rar\" ArchiveSize=\"inf\""),
                 [](const DBInfo& i) { EXPECT_EQ(i.archiveSize, 0.0); }),
        Accepted("MD5 absent", Element(Complete()), [](const DBInfo& i) { EXPECT_EQ(i.md5, ""); }),
        // The mask of type 0 is 5.2.
        Accepted("version 5.3.1 above mask 5.2", Element(Complete("1", "5.3.1"))),
        Accepted("version 5.2.0 equal to mask 5.2", Element(Complete("1", "5.2.0"))),
        Accepted("version 5.2 equal to mask 5.2", Element(Complete("1", "5.2"))),
        Accepted("version 6 above mask 5.2", Element(Complete("1", "6"))),
        Dropped("version 5.1.9 below mask 5.2", Element(Complete("1", "5.1.9"))),
        Dropped("version 5 below mask 5.2", Element(Complete("1", "5"))),
        Dropped("version 1..2 refused", Element(Complete("1", "1..2"))),
        Dropped("version 5. refused", Element(Complete("1", "5."))),
        Dropped("version 5.x.1 refused", Element(Complete("1", "5.x.1"))),
        Dropped("version missing", Element(Complete("1"))),
        Dropped("version with eleven digits first", Element(Complete("1", "12345678901.0.0"))),
        Accepted("version with eleven digits last", Element(Complete("1", "5.3.12345678901"))),
        Accepted("version missing under mask 0.0", Element(Complete("2")))),
    CaseName<AcceptanceCase>);

// ---------------------------------------------------------------------------------------------
// Whole lists.

TEST_F(AnalyzerTest, ListsOfBothEncodingsGiveTheSameRecords) {
    StartStore();
    // No type name is passed here, so the expected "Сметные нормы" comes from what DBInfoElement
    // writes by default.
    const std::string body =
        "<Allbase>" + DBInfoElement({.name = "Сборник цен Ёлкино", .code = "ЦЕНЫ-Ё"}) + "</Allbase>";
    const std::string utf8 = WriteList("<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body);
    // The whole text, declaration included, is converted to windows-1251 bytes. The declared
    // encoding lets the parser decode them back, so both records must compare equal to the same
    // UTF-8 text.
    const std::string cp1251 =
        WriteList(platform::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + body),
                  ".dbinfo_ALL.xml");

    ASSERT_TRUE(analyzer.LoadList(utf8, true));
    // `false` appends to the first list's record instead of clearing it. listFile then tells the
    // two records apart.
    ASSERT_TRUE(analyzer.LoadList(cp1251, false));
    ASSERT_EQ(analyzer.GetCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(analyzer.GetAt(i)->name, "Сборник цен Ёлкино");
        EXPECT_EQ(analyzer.GetAt(i)->code, "ЦЕНЫ-Ё");
        EXPECT_EQ(analyzer.GetAt(i)->typeName, "Сметные нормы");
    }
    EXPECT_EQ(analyzer.GetAt(0)->listFile, ".dbinfo.xml");
    EXPECT_EQ(analyzer.GetAt(1)->listFile, ".dbinfo_ALL.xml");
}

// "A1", "a1" and a second "A1" from another list each make their own record, so codes are never
// merged. Records keep load order, which is why the third record carries the second list's date.
TEST_F(AnalyzerTest, SameCodeGivesOneRecordPerElementInOneListAndAcrossLists) {
    StartStore();
    const std::string first =
        WriteList(ListXml({{.code = "A1", .date = "01.01.2024"}, {.code = "a1", .date = "02.01.2024"}}));
    const std::string second = WriteList(ListXml({{.code = "A1", .date = "03.01.2024"}}), ".dbinfo_ALL.xml");
    ASSERT_TRUE(analyzer.LoadList(first, true));
    ASSERT_TRUE(analyzer.LoadList(second, false));
    ASSERT_EQ(analyzer.GetCount(), 3u);
    EXPECT_EQ(analyzer.GetAt(2)->serverDate, Date(3, 1, 2024));

    // A reset starts over.
    ASSERT_TRUE(analyzer.LoadList(second, true));
    EXPECT_EQ(analyzer.GetCount(), 1u);
}

TEST_F(AnalyzerTest, AllbaseWithoutBasesLoadsAndLeavesTheRecordsEmpty) {
    StartStore();
    // ListXml({{}}) writes one element with all default fields, which must be accepted.
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml({{}})), true));
    ASSERT_EQ(analyzer.GetCount(), 1u);
    // An Allbase holding only an unknown child is still a valid list. With reset it leaves no
    // records, and GetAt past the end returns nullptr.
    EXPECT_TRUE(analyzer.LoadList(WriteList("<Allbase><Other/></Allbase>"), true));
    EXPECT_EQ(analyzer.GetCount(), 0u);
    EXPECT_EQ(analyzer.GetAt(0), nullptr);
}

TEST_F(AnalyzerTest, BadIndexAndNullPathChangeNothing) {
    StartStore();
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml({{}})), true));
    EXPECT_EQ(analyzer.GetAt(1), nullptr);
    // An index past the count or a null path returns false and changes neither state nor path. A
    // valid call sets bsDownloaded and replaces the archive path with the given one.
    EXPECT_FALSE(analyzer.SetDownloaded(1, "\\x\\base.xkr"));
    EXPECT_FALSE(analyzer.SetDownloaded(0, nullptr));
    EXPECT_EQ(analyzer.GetAt(0)->state, bsNew);
    EXPECT_EQ(analyzer.GetAt(0)->path, "base.rar");
    EXPECT_TRUE(analyzer.SetDownloaded(0, "\\x\\base.xkr"));
    EXPECT_EQ(analyzer.GetAt(0)->state, bsDownloaded);
    EXPECT_EQ(analyzer.GetAt(0)->path, "\\x\\base.xkr");
}

// ---------------------------------------------------------------------------------------------
// Refused documents: false, nothing added, and the records of earlier lists stay.

struct RefusedCase {
    const char* what;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }
    std::string bytes;
};

class RefusedListTest : public AnalyzerTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedListTest, IsRefusedAndKeepsEarlierRecords) {
    StartStore();
    // One record is first loaded from ".dbinfo_ALL.xml", a different file from the refused list
    // written next.
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml({{}}), ".dbinfo_ALL.xml"), true));
    const std::string list = WriteList(GetParam().bytes);
    // Without reset, a refused document adds nothing and the earlier record stays.
    EXPECT_FALSE(analyzer.LoadList(list, false)) << GetParam().what;
    EXPECT_EQ(analyzer.GetCount(), 1u);
    // With reset, the call still returns false, yet the count drops to 0: the clearing happens
    // even though the document is refused.
    EXPECT_FALSE(analyzer.LoadList(list, true));
    EXPECT_EQ(analyzer.GetCount(), 0u);
}

std::string Huge(std::size_t bytes) {
    return std::string(bytes, 'x');
}

std::string DeepNesting() {
    // Three hundred nested <a> levels inside Allbase. The document is well-formed, so only its
    // depth can cause the refusal.
    std::string s = "<Allbase>";
    for (int i = 0; i < 300; ++i)
        s += "<a>";
    for (int i = 0; i < 300; ++i)
        s += "</a>";
    return s + "</Allbase>";
}

// Twelve levels of ten references each: a terabyte of text from one attribute.
std::string MultiplyingEntities() {
    // e0 is six characters, and each e_i holds ten references to e_(i-1). &e12; therefore expands
    // to 10^12 copies of e0, which is 6×10^12 characters.
    std::string s = "<?xml version=\"1.0\"?><!DOCTYPE Allbase [<!ENTITY e0 \"laughs\">";
    for (int i = 1; i <= 12; ++i) {
        s += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            s += "&e" + std::to_string(i - 1) + ";";
        s += "\">";
    }
    return s + "]><Allbase>" + Element(Complete() + Property("TYPENAME", "&e12;")) + "</Allbase>";
}

// Each reference passes the parser's own checks; together they would make 200 MB of text out
// of a list of less than 1 MB.
std::string RepeatedEntities() {
    // e0 is 1000 characters, so e1 expands to 10,000. Twenty thousand TYPENAME properties each
    // referring to e1 give 200,000,000 characters, from a source of roughly 45 bytes per property.
    std::string s = "<!DOCTYPE Allbase [<!ENTITY e0 \"" + Huge(1000) + "\"><!ENTITY e1 \"";
    for (int k = 0; k < 10; ++k)
        s += "&e0;";
    std::string properties;
    for (int k = 0; k < 20000; ++k)
        properties += Property("TYPENAME", "&e1;");
    return s + "\">]><Allbase>" + Element(Complete() + properties) + "</Allbase>";
}

// The document element must be exactly "Allbase": "allbase" and "Bases" are refused. So are an
// unknown declared encoding, a file with no XML at all, and an unclosed DBInfo.
INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedListTest,
    testing::Values(RefusedCase{"empty file", ""}, RefusedCase{"not XML", "Ошибка 404"},
                    RefusedCase{"not well-formed",
                                "<Allbase>" + DBInfoElement({}) + "<DBInfo Path=\"x\"></Allbase>"},
                    RefusedCase{"document element allbase", "<allbase>" + DBInfoElement({}) + "</allbase>"},
                    RefusedCase{"document element Bases", "<Bases>" + DBInfoElement({}) + "</Bases>"},
                    RefusedCase{"wrong declared encoding",
                                "<?xml version=\"1.0\" encoding=\"no-such-charset\"?><Allbase/>"},
                    RefusedCase{"a text longer than the parser's limit",
                                "<Allbase><DBInfo Path=\"a.rar\"><Property SKey=\"BASENAME\" SValue=\"" +
                                    Huge(11'000'000) + "\"/></DBInfo></Allbase>"},
                    RefusedCase{"nesting deeper than the parser's limit", DeepNesting()},
                    RefusedCase{"entities that multiply", MultiplyingEntities()},
                    RefusedCase{"entities repeated beyond any list's size", RepeatedEntities()}),
    CaseName<RefusedCase>);

TEST_F(AnalyzerTest, MissingFilesFoldersAndOversizedFilesAreRefused) {
    StartStore();
    // The analyzer is given paths in the form folder.Win returns, while the test creates files
    // through Native.
    EXPECT_FALSE(analyzer.LoadList(folder.Win(".dbinfo.xml"), true));
    std::filesystem::create_directory(Native("folder.xml"));
    EXPECT_FALSE(analyzer.LoadList(folder.Win("folder.xml"), true));

    // A sparse file far above any list's size is refused without being read into memory.
    {
        std::ofstream big(Native("big.xml"), std::ios::binary);
        big << "<Allbase>";
    }
    // 200ull << 20 is 209,715,200 bytes. Everything after "<Allbase>" is the zero fill that
    // resize_file adds.
    std::filesystem::resize_file(Native("big.xml"), 200ull << 20);
    EXPECT_FALSE(analyzer.LoadList(folder.Win("big.xml"), true));
}

// A list may declare entities that name files outside it; nothing of them is ever read. The
// file outside defines the entity that the list uses, so reading it would show in the name.
struct OutsideCase {
    const char* what;
    // Replaced below by the folder path with a trailing separator.
    std::string list; // $DIR/ stands for the program folder
    friend void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.what; }
};

// A list of one base named `name`, with the document type declaration given and `content` as
// the first content of its DBInfo element.
std::string ListWithDoctype(const std::string& doctype, const std::string& name,
                            const std::string& content = "") {
    // `content` comes before the BASENAME property inside DBInfo, so an entity reference there
    // lands in the element's content rather than in an attribute.
    return "<?xml version=\"1.0\"?>" + doctype + "<Allbase>" +
           Element(content + Property("BASENAME", name) + Property("BASECODE", "c") + Property("TYPE", "2") +
                   Property("UPDATEDATE", "01.02.2024")) +
           "</Allbase>";
}

class OutsideEntityTest : public AnalyzerTest, public testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideEntityTest, NothingOutsideTheListIsRead) {
    StartStore();
    // outside.dtd defines `leak` as LEAKED, and outside.txt holds the same text. So reading either
    // file would put LEAKED into a name.
    testsupport::WriteFile(Native("outside.dtd"), "<!ENTITY leak \"LEAKED\">");
    testsupport::WriteFile(Native("outside.txt"), "LEAKED");
    std::string list = GetParam().list;
    // Appending an empty path element gives the folder with a trailing separator, so
    // "$DIR/outside.dtd" becomes a full path.
    const std::string base = (folder.Native() / "").string();
    // Replaces every "$DIR/", five characters long, until none is left.
    for (std::size_t at; (at = list.find("$DIR/")) != std::string::npos;)
        list.replace(at, 5, base);

    // Either outcome is allowed: the list may be refused, for instance when an entity it uses
    // stays undefined. The requirement is only that no name shows the outside text.
    const bool loaded = analyzer.LoadList(WriteList(list), true);
    for (unsigned i = 0; i < analyzer.GetCount(); ++i)
        EXPECT_EQ(analyzer.GetAt(i)->name.find("LEAKED"), std::string::npos);
    if (loaded) {
        // A loaded list can hold at most its single element.
        EXPECT_LE(analyzer.GetCount(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, OutsideEntityTest,
    testing::Values(
        OutsideCase{"external DTD subset",
                    ListWithDoctype("<!DOCTYPE Allbase SYSTEM \"file://$DIR/outside.dtd\">", "N&leak;")},
        OutsideCase{
            "external parameter entity",
            ListWithDoctype(
                "<!DOCTYPE Allbase [<!ENTITY % outside SYSTEM \"file://$DIR/outside.dtd\"> %outside;]>",
                "N&leak;")},
        OutsideCase{"external entity in an attribute",
                    ListWithDoctype("<!DOCTYPE Allbase [<!ENTITY text SYSTEM \"file://$DIR/outside.txt\">]>",
                                    "&text;")},
        OutsideCase{"external entity in content",
                    ListWithDoctype("<!DOCTYPE Allbase [<!ENTITY text SYSTEM \"file://$DIR/outside.txt\">]>",
                                    "N", "&text;")}),
    CaseName<OutsideCase>);

// An internal entity and a character reference are expanded: &#x416; is U+0416, Ж. Likewise &amp;
// inside the Path attribute becomes a plain "&".
TEST_F(AnalyzerTest, InternalEntitiesAndCharacterReferencesAreRead) {
    StartStore();
    const std::string list = WriteList(
        "<?xml version=\"1.0\"?><!DOCTYPE Allbase [<!ENTITY inner \"Внутренняя\">]>"
        "<Allbase><DBInfo Path=\"a&amp;b.rar\"><Property SKey=\"BASENAME\" SValue=\"&inner; &#x416;\"/>"
        "<Property SKey=\"BASECODE\" SValue=\"c\"/><Property SKey=\"TYPE\" SValue=\"2\"/>"
        "<Property SKey=\"UPDATEDATE\" SValue=\"01.02.2024\"/></DBInfo></Allbase>");
    ASSERT_TRUE(analyzer.LoadList(list, true));
    ASSERT_EQ(analyzer.GetCount(), 1u);
    EXPECT_EQ(analyzer.GetAt(0)->name, "Внутренняя Ж");
    EXPECT_EQ(analyzer.GetAt(0)->path, "a&b.rar");
}

} // namespace
} // namespace enginetest
