/*
 * Reads UI resources from JSON files in Qt's resource system. Menus and accelerator tables come
 * from one shared file and are looked up by id; each dialog template comes from a file named after
 * its id. Every call reads and parses its file anew. A file that cannot be opened or is no JSON
 * object gives nullopt, while missing keys inside one read as zero, empty or false.
 */
#include "app/UiResources.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>

namespace {

constexpr auto kMenusFile = ":/ui/menus.json";

std::optional<QJsonObject> ReadJsonObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Text that is not valid JSON gives a document that is no object, so it also ends as nullopt.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// The entry of a resource array ("menus", "accelerators") whose "id" is id.
std::optional<QJsonObject> FindById(const QJsonObject& root, const char* arrayName, int id) {
    for (const QJsonValue& entry : root.value(QLatin1String(arrayName)).toArray()) {
        const QJsonObject object = entry.toObject();
        // A missing or non-numeric id reads as 0, so a search for id 0 can match such an entry;
        // the first match wins.
        if (object.value("id").toInt() == id)
            return object;
    }
    return std::nullopt;
}

QRect ReadRect(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    // The array is read as x, y, width, height; missing elements read as 0, so a missing rect
    // becomes an empty one at the origin.
    return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
}

QStringList ReadStrings(const QJsonValue& value) {
    QStringList strings;
    for (const QJsonValue& entry : value.toArray())
        strings << entry.toString();
    return strings;
}

} // namespace

const DialogControlResource* DialogTemplateResource::Control(int controlId) const {
    for (const DialogControlResource& control : controls)
        if (control.id == controlId)
            return &control;
    return nullptr;
}

QFont DialogTemplateResource::Font() const {
    // fontFace is not used here: every dialog gets DejaVu Sans at its template's point size.
    QFont font(QStringLiteral("DejaVu Sans"), fontPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

std::optional<MenuResource> UiResources::LoadMenu(int id) {
    const auto root = ReadJsonObject(kMenusFile);
    const auto object = root ? FindById(*root, "menus", id) : std::nullopt;
    if (!object)
        return std::nullopt;
    MenuResource menu;
    menu.id = id;
    for (const QJsonValue& entry : object->value("items").toArray()) {
        const QJsonObject item = entry.toObject();
        // checkable follows the key's presence alone, so an item with "checked": false can still
        // carry a check mark.
        menu.items.push_back({item.value("id").toInt(), item.value("text").toString(), item.contains("checked"),
                              item.value("checked").toBool(), item.value("separator").toBool()});
    }
    return menu;
}

std::optional<std::vector<AcceleratorResource>> UiResources::LoadAccelerators(int id) {
    const auto root = ReadJsonObject(kMenusFile);
    const auto object = root ? FindById(*root, "accelerators", id) : std::nullopt;
    if (!object)
        return std::nullopt;
    std::vector<AcceleratorResource> table;
    for (const QJsonValue& entry : object->value("entries").toArray()) {
        const QJsonObject accelerator = entry.toObject();
        // Keys are written in QKeySequence's portable text form, which does not depend on the
        // locale's key names.
        table.push_back({QKeySequence(accelerator.value("key").toString(), QKeySequence::PortableText),
                         accelerator.value("command").toInt()});
    }
    return table;
}

std::optional<DialogTemplateResource> UiResources::LoadDialog(int id) {
    const auto object = ReadJsonObject(QStringLiteral(":/ui/dialog%1.json").arg(id));
    if (!object)
        return std::nullopt;
    DialogTemplateResource dialog;
    dialog.id = id;
    dialog.caption = object->value("caption").toString();
    const QJsonObject font = object->value("font").toObject();
    dialog.fontFace = font.value("face").toString();
    // A template without a font size gets 8 points, as the struct's default does.
    dialog.fontPoints = font.value("points").toInt(8);
    dialog.rect = ReadRect(object->value("rect"));
    dialog.styles = ReadStrings(object->value("styles"));
    for (const QJsonValue& entry : object->value("controls").toArray()) {
        const QJsonObject control = entry.toObject();
        dialog.controls.push_back({control.value("id").toInt(), control.value("kind").toString(),
                                   control.value("text").toString(), ReadRect(control.value("rect")),
                                   ReadStrings(control.value("styles"))});
    }
    return dialog;
}

QPixmap UiResources::LoadImage(int id) { return QPixmap(QStringLiteral(":/ui/image%1.png").arg(id)); }

QMenu* UiResources::BuildPopupMenu(const MenuResource& menu, QWidget* parent) {
    auto* popup = new QMenu(parent);
    for (const MenuItemResource& item : menu.items) {
        if (item.separator) {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(item.text);
        // The command id travels in the action's data; CommandOf reads it back, and separators,
        // which get no data, report 0.
        action->setData(item.id);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
    }
    return popup;
}

int UiResources::CommandOf(const QAction* action) {
    return action && !action->isSeparator() ? action->data().toInt() : 0;
}
