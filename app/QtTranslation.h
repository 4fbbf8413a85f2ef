#pragma once
// Qt's own texts in Russian: the standard dialogs, buttons and context menus (the folder chooser,
// the message boxes' buttons, a field's "Копировать"), from the translation that Qt ships
// (qtbase_ru in Qt's translations folder, Debian's qt6-translations-l10n).
class QtTranslation {
public:
    // Installs the translation on the running application (which then owns it); call once,
    // after the QApplication is made. Where it cannot be loaded, Qt's texts stay English.
    static void Install();
};
