#pragma once
// The program's menus, accelerator tables, dialog templates and images, kept as data in
// resources/ui and compiled into the program through Qt's resource system. Each resource is
// found by its numeric identifier, as the Windows resource calls find them.
#include <QFont>
#include <QKeySequence>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QMenu;
class QWidget;

struct MenuItemResource {
    int id = 0;           // command identifier; 0 for a separator
    QString text;
    bool checkable = false; // the item can carry a check mark (the resource says "checked")
    bool checked = false;   // the check mark the item carries in the resource
    bool separator = false;
};

struct MenuResource {
    int id = 0;
    std::vector<MenuItemResource> items; // the menu's one popup
};

struct AcceleratorResource {
    QKeySequence key;
    int command = 0;
};

struct DialogControlResource {
    int id = 0;
    QString kind;  // "button", "static", "edit", "combobox", "checkbox", "groupbox", or a class name
    QString text;
    QRect rect;    // dialog units
    QStringList styles; // beyond WS_CHILD

    bool HasStyle(const QString& style) const { return styles.contains(style); }
};

struct DialogTemplateResource {
    int id = 0;
    QString caption;
    QString fontFace;
    int fontPoints = 8;
    QRect rect; // dialog units
    QStringList styles;
    std::vector<DialogControlResource> controls; // in template order

    // The control with this identifier, or null.
    const DialogControlResource* Control(int controlId) const;
    // The font the dialog is shown in. The templates name "MS Shell Dlg", which this system
    // lacks: the application's sans font (DejaVu Sans) takes its place at the template's size.
    QFont Font() const;
};

class UiResources {
public:
    // nullopt when the program has no such resource or its data cannot be read.
    static std::optional<MenuResource> LoadMenu(int id);
    static std::optional<std::vector<AcceleratorResource>> LoadAccelerators(int id);
    static std::optional<DialogTemplateResource> LoadDialog(int id);
    // A null pixmap when the program has no such image.
    static QPixmap LoadImage(int id);

    // A popup menu of the resource's items, owned by parent. Each action carries its command
    // identifier as data(); checkable items are checked as the resource says.
    static QMenu* BuildPopupMenu(const MenuResource& menu, QWidget* parent);
    // The command identifier of an action of BuildPopupMenu; 0 for anything else.
    static int CommandOf(const class QAction* action);
};
