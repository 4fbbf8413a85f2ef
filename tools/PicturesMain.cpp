// kestrom-pictures: the program's windows as PNG files, for the demo without a display. Run from
// a copy in a program folder (like the program itself, whose folder is the program folder): it
// opens the main dialog by hand, presses "Запустить проверку", and saves
//   main-after-check.png   the main window once the check has filled the list
//   box-after-check.png    the box that reports the check
//   settings-<n>.png       every page of the settings sheet
// into OUTDIR, then closes the dialog as the user would.
#include "app/LumbrakeDlg.h"
#include "app/QtTranslation.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "tools/DialogDriver.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

bool Save(QWidget& widget, const QString& file) {
    const bool saved = widget.grab().save(file);
    std::printf("%s %s\n", saved ? "saved" : "could not save", file.toUtf8().constData());
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kestrom-pictures OUTDIR\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QtTranslation::Install();
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    theApp.InitTitle();
    theApp.SetRunMode(rmManual);
    theApp.GetSettings();
    int failures = 0;
    {
        CLumbrakeDlg dialog;
        DialogDriver driver(dialog);
        driver.onBox = [&](QMessageBox& box) {
            if (driver.Boxes().size() == 1 && !Save(box, out + "/box-after-check.png"))
                ++failures;
        };
        driver.onDialog = [&](QDialog& sheet) {
            QTabWidget* pages = sheet.findChild<QTabWidget*>();
            const int count = pages ? pages->count() : 1;
            for (int page = 0; page < count; ++page) {
                if (pages)
                    pages->setCurrentIndex(page);
                if (!Save(sheet, out + QString("/settings-%1.png").arg(page + 1)))
                    ++failures;
            }
        };
        driver.Run([&] {
            if (!driver.Press(QString::fromUtf8("Запустить проверку")) ||
                !driver.RunUntil([&] { return !driver.Boxes().empty(); }, 60000)) {
                std::fputs("the check did not end\n", stderr);
                ++failures;
            }
            dialog.resize(900, 480);
            if (!Save(dialog, out + "/main-after-check.png"))
                ++failures;
            if (!driver.Press(QString::fromUtf8("Настройки")))
                ++failures;
            driver.Close();
        });
        dialog.DoModal();
    }
    SettingsAccess::ReleaseInstance();
    return failures == 0 ? 0 : 1;
}
