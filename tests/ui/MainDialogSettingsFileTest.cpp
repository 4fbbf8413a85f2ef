// A settings file that exists but cannot be read: the run by hand says so before its window
// shows, works with the defaults, and leaves the file as it was.
#include "MainDialogFixture.h"

#include "support/ProgramFolder.h"

namespace uitest {
namespace {

TEST_F(MainDialogTest, AnUnreadableSettingsFileIsNamedAndKeptWhileTheDefaultsAreInUse) {
    SettingsAccess::ReleaseInstance();
    const std::string damaged = "<Kestromer><sec name=\"Config\"><key name=\"LogEnabled\" val=\"1\"/>";
    testsupport::WriteFile(program.File("kestrom.xml"), damaged);

    RunDialog([&] {
        EXPECT_EQ(StateText(), Q(kNeedCheck));
        EXPECT_EQ(theApp.GetSettings()->GetPath(Server), "http:\\\\" KESTROM_SERVER_HOST "\\update\\")
            << "the defaults are in use";
    });
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    const testsupport::AnsweredBox& box = boxes->Boxes()[0];
    const std::string head =
        "Файл настроек " + program.File("kestrom.xml").string() + " не может быть прочитан: ";
    const std::string tail = ".\r\nИспользуются настройки по умолчанию. Программа не изменит этот файл: "
                             "исправьте или удалите его.";
    const std::string text = box.text.toStdString();
    ASSERT_GT(text.size(), head.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_TRUE(
        testsupport::IsParserReason(text.substr(head.size(), text.size() - head.size() - tail.size())))
        << text;
    EXPECT_EQ(box.caption, Q("Запуск программы"));
    EXPECT_FALSE(box.parentVisible) << "before the window shows";

    dialog.reset();
    SettingsAccess::ReleaseInstance(); // the save at the end of the run
    EXPECT_EQ(SettingsOnDisk(), damaged);
}

} // namespace
} // namespace uitest
