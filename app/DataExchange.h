#pragma once
// The data exchange of the settings pages: a page's values shown in its fields, or taken back
// from them, one step after another in the page's own order. A field that holds no whole number
// ends the taking there: the message "Введите целое число." goes to theApp's owner of message
// boxes, the field gets the focus with its whole text selected, and the later steps leave their
// values as they were.
//
// Folder fields show the operating system's form of a path; the page's values keep the
// program's form (ShownFolder and TakenFolder convert).
#include <QString>

#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLineEdit;

class DataExchange {
public:
    // taking: fields to values; otherwise values to fields.
    explicit DataExchange(bool taking) : taking(taking) {}

    bool Failed() const { return failed; }

    // The option set <-> its index in group; no option is set for an index outside the group,
    // and -1 is taken when none is.
    void Options(const std::vector<QAbstractButton*>& group, int& value);
    // A signed decimal number, blanks around it allowed.
    void Integer(QLineEdit* field, int& value);
    // Shown set for 1 and 2, clear for 0; any other value is made 0 first. Taken as 1 or 0.
    void Check(QCheckBox* box, int& value);
    void Folder(QLineEdit* field, std::string& value);

    // The focus into the field with its whole text selected.
    static void SelectField(QLineEdit* field);

    // A path of the program shown to the user; a path that has no form here (one on a drive) is
    // shown as it stands, so that taking it back keeps it.
    static QString ShownFolder(const std::string& path);
    // A path the user typed or chose, in the program's form.
    static std::string TakenFolder(const QString& text);

private:
    const bool taking;
    bool failed = false;
};
