// main() of the suites of the user interface: one QApplication for the whole suite, on the
// offscreen platform unless the caller chose another, so the suites need no display (their
// test listing at build time included), with Qt's own texts in Russian as in the program.
#include "app/QtTranslation.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As the program does at start: archive names and conversions read UTF-8.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    QApplication application(argc, argv);
    // Qt's own texts read as in the program.
    QtTranslation::Install();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
