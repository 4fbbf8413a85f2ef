/*
 * Carries a settings page's values between its fields and the page, in the one direction chosen at
 * construction. Each exchange method returns at once after an earlier Integer step has failed, so
 * later steps leave their values untouched. Integer is the only step that can fail: it warns
 * through the main window's message box owner, when there is one, and selects the field. Folder
 * converts paths through ShownFolder and TakenFolder.
 */
#include "app/DataExchange.h"

#include "foundation/LumbrakeApp.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>

namespace {

constexpr const char* kIntegerRequired = "Введите целое число.";
constexpr const char* kIntegerCaption = "Настройки";

} // namespace

void DataExchange::Options(const std::vector<QAbstractButton*>& group, int& value) {
    if (failed)
        return;
    if (taking) {
        value = -1;
        // When several options are checked the last one wins; with none checked the value stays
        // -1.
        for (std::size_t i = 0; i < group.size(); ++i)
            if (group[i]->isChecked())
                value = static_cast<int>(i);
        return;
    }
    // Exclusive options cannot all be cleared while they stay exclusive.
    for (std::size_t i = 0; i < group.size(); ++i) {
        // Each button's exclusivity is put back after setting it, so a value of 5 in a group of
        // three clears all three and the group stays exclusive.
        const bool exclusive = group[i]->autoExclusive();
        group[i]->setAutoExclusive(false);
        group[i]->setChecked(static_cast<int>(i) == value);
        group[i]->setAutoExclusive(exclusive);
    }
}

void DataExchange::Integer(QLineEdit* field, int& value) {
    if (failed)
        return;
    if (!taking) {
        field->setText(QString::number(value));
        return;
    }
    bool isInteger = false;
    // Base-10 toInt rejects text such as "12a" or an empty field, while " 42 " reads as 42 after
    // trimming.
    const int read = field->text().trimmed().toInt(&isInteger);
    if (isInteger) {
        value = read;
        return;
    }
    if (platform::MessageBoxOwner* owner = theApp.GetMainWindow())
        owner->ShowMessageBox(kIntegerRequired, kIntegerCaption, platform::MB_OK | platform::MB_ICONWARNING);
    SelectField(field);
    failed = true;
}

void DataExchange::Check(QCheckBox* box, int& value) {
    if (failed)
        return;
    if (taking) {
        value = box->isChecked() ? 1 : 0;
        return;
    }
    // Values outside 0..2 are written back as 0, so the page's value changes even when showing.
    if (value < 0 || value > 2)
        value = 0;
    box->setChecked(value != 0);
}

void DataExchange::Folder(QLineEdit* field, std::string& value) {
    if (failed)
        return;
    if (taking)
        value = TakenFolder(field->text());
    else
        field->setText(ShownFolder(value));
}

void DataExchange::SelectField(QLineEdit* field) {
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

QString DataExchange::ShownFolder(const std::string& path) {
    const std::string native = platform::ToNativePath(path);
    // An empty native form means the path has none, so the original string is shown unchanged.
    return QString::fromStdString(native.empty() ? path : native);
}

std::string DataExchange::TakenFolder(const QString& text) {
    return platform::FromNativePath(text.toStdString());
}
