/*
 * Polishes the widget and processes pending events so the layout settles, then grabs it into a PNG
 * under KESTROM_PICTURES_DIR, creating the folder; an empty string means the folder or file
 * failed.
 */
#include "support/ui/WidgetPicture.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace testsupport {

QString SaveWidgetPicture(QWidget& widget, const QString& name) {
    widget.ensurePolished();
    QApplication::processEvents();
    const QDir folder(QStringLiteral(KESTROM_PICTURES_DIR));
    if (!folder.mkpath(QStringLiteral(".")))
        return {};
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    return widget.grab().save(path) ? path : QString();
}

} // namespace testsupport
