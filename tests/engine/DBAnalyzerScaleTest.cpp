// Large catalogues: lists beyond what fits a single read, lists that break after many records,
// and one entry per code among many marked entries, checked against the pass over the list as
// the connection describes it.
#include "AnalyzerFixture.h"

#include "foundation/CaseFolding.h"
#include "foundation/ReportMessage.h"

#include <fstream>
#include <random>

namespace enginetest {
namespace {

namespace fs = std::filesystem;

// A list of the given bases, about `padding` bytes of comments, then `tail` as it stands;
// written as it goes, never built in memory.
std::string WriteLargeList(const fs::path& file, const std::vector<ListBase>& bases, std::size_t padding,
                           const std::string& tail = "</Allbase>\n") {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Allbase>\n";
    for (const ListBase& b : bases)
        out << DBInfoElement(b);
    // Comments of 1 MiB each: the parser refuses any single text above 10 MB.
    const std::string comment = "<!-- " + std::string(1 << 20, 'x') + " -->\n";
    for (std::size_t written = 0; written < padding; written += comment.size())
        out << comment;
    out << tail;
    return file.string();
}

TEST_F(AnalyzerTest, ListOfAHundredMegabytesLoads) {
    StartStore({{.type = 0, .code = "B", .path = ".\\Data\\b.xkr", .updateDate = "01.01.2024"}});
    WriteLargeList(Native(".dbinfo.xml"), {{.code = "A"}, {.code = "B"}}, 96u << 20);
    ASSERT_TRUE(analyzer.LoadList(folder.Win(".dbinfo.xml"), true));
    ASSERT_EQ(analyzer.GetCount(), 2u);
    EXPECT_EQ(analyzer.GetAt(0)->state, bsNew);
    EXPECT_EQ(analyzer.GetAt(1)->state, bsUpdate) << "compared with global.xml";
}

// The records of a list that is not well-formed further on are withdrawn: such a list adds
// nothing, however many records came before the fault. An element refused for its entities
// keeps the records before it when the document itself is sound.
TEST_F(AnalyzerTest, ListBrokenAfterItsRecordsAddsNothing) {
    StartStore();
    ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml({{.code = "EARLIER"}}), ".dbinfo_ALL.xml"), true));
    const std::vector<ListBase> many(500, ListBase{});
    WriteLargeList(Native(".dbinfo.xml"), many, 2u << 20, "<DBInfo Path=\"x\"></Allbase>");
    EXPECT_FALSE(analyzer.LoadList(folder.Win(".dbinfo.xml"), false));
    ASSERT_EQ(analyzer.GetCount(), 1u);
    EXPECT_EQ(analyzer.GetAt(0)->code, "EARLIER");

    // Each reference passes the parser's own checks; together they make 20 MB of text.
    std::string bomb = "<!DOCTYPE Allbase [<!ENTITY e0 \"" + std::string(1000, 'x') + "\"><!ENTITY e1 \"";
    for (int k = 0; k < 10; ++k)
        bomb += "&e0;";
    std::string named = DBInfoElement({.code = "BOMB"});
    std::string properties;
    for (int k = 0; k < 2000; ++k)
        properties += "<Property SKey=\"TYPENAME\" SValue=\"&e1;\"/>";
    named.insert(named.find("</DBInfo>"), properties);
    bomb += "\">]><Allbase>" + DBInfoElement({.code = "BEFORE"}) + named + DBInfoElement({.code = "AFTER"});
    EXPECT_FALSE(analyzer.LoadList(WriteList(bomb + "</Allbase>"), false));
    ASSERT_EQ(analyzer.GetCount(), 2u);
    EXPECT_EQ(analyzer.GetAt(1)->code, "BEFORE");
    EXPECT_FALSE(analyzer.LoadList(WriteList(bomb + "</Allbse>"), false));
    EXPECT_EQ(analyzer.GetCount(), 2u) << "nothing of a document that is not well-formed";
}

// The pass over the marked entries as the connection describes it: at each position a
// candidate that is not downloaded goes; otherwise every later entry of its code is compared
// with it, keeps the later date at this position and goes.
void SkipDuplicatesOneByOne(const DBAnalyzer& analyzer, std::vector<std::int32_t>& marked) {
    auto record = [&](std::int32_t index) {
        return index >= 0 ? analyzer.GetAt(static_cast<unsigned>(index)) : nullptr;
    };
    auto downloaded = [](const DBInfo* r) {
        return r->state == bsDownloaded || r->state == bsDownloadedUpdate;
    };
    for (std::size_t pos = 0; pos < marked.size(); ++pos) {
        const DBInfo* k = record(marked[pos]);
        while (k == nullptr || !downloaded(k)) {
            marked.erase(marked.begin() + static_cast<std::ptrdiff_t>(pos));
            if (pos == marked.size())
                return;
            k = record(marked[pos]);
        }
        for (std::size_t other = pos + 1; other < marked.size();) {
            const DBInfo* o = record(marked[other]);
            if (o == nullptr || !EqualsNoCase(o->code, k->code)) {
                ++other;
                continue;
            }
            if (k->serverDate < o->serverDate) {
                ReportMessage(60, k->name.c_str());
                ReportMessage(62, o->name.c_str());
                marked[pos] = marked[other];
                k = o;
            } else {
                ReportMessage(60, o->name.c_str());
                ReportMessage(k->serverDate == o->serverDate ? 63 : 62, k->name.c_str());
            }
            marked.erase(marked.begin() + static_cast<std::ptrdiff_t>(other));
        }
    }
}

TEST_F(AnalyzerTest, OneEntryPerCodeAsThePassOverTheListGivesIt) {
    const char* const codes[] = {"A", "a", "Б", "б", "ГЭСН-1", "гэсн-1", "Ё", "ё", "C", "D"};
    const char* const dates[] = {"01.01.2024", "02.01.2024", "03.01.2024"};
    std::mt19937 random(12);
    std::size_t rows = 0;
    for (int round = 0; round < 12; ++round) {
        std::vector<ListBase> bases;
        for (int i = 0; i < 40; ++i)
            bases.push_back({.name = "R" + std::to_string(i),
                             .code = codes[random() % 10],
                             .type = std::to_string(random() % 5 + 1),
                             .date = dates[random() % 3]});
        if (round == 0)
            StartStore();
        ASSERT_TRUE(analyzer.LoadList(WriteList(ListXml(bases)), true));
        ASSERT_EQ(analyzer.GetCount(), bases.size());
        for (unsigned i = 0; i < bases.size(); ++i)
            if (random() % 3 != 0)
                analyzer.SetDownloaded(i, "\\x\\base.xkr");
        // Every record marked, some twice, and indices that name no record.
        std::vector<std::int32_t> marked;
        for (int i = 0; i < 60; ++i)
            marked.push_back(static_cast<std::int32_t>(random() % 44) - 2);

        std::vector<std::int32_t> expected = marked;
        const std::size_t before = Log().size();
        SkipDuplicatesOneByOne(analyzer, expected);
        const std::string afterPass = Log();
        analyzer.SkipDuplicates(marked);
        const std::string afterOurs = Log();
        EXPECT_EQ(marked, expected) << "round " << round;
        EXPECT_EQ(afterOurs.substr(afterPass.size()), afterPass.substr(before)) << "round " << round;
        rows += afterPass.size() - before;
    }
    EXPECT_GT(rows, 0u) << "the rounds must meet duplicates";
}

} // namespace
} // namespace enginetest
