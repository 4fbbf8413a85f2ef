#pragma once
// Pictures of widgets for people to look at: rendered offscreen into PNG files under the build
// folder (pictures/), never compared by a test.
#include <QString>

class QWidget;

namespace testsupport {

// Renders the widget (laid out and polished first) to pictures/<name>.png; returns the path,
// or an empty text when the file could not be written.
QString SaveWidgetPicture(QWidget& widget, const QString& name);

} // namespace testsupport
