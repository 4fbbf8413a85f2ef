/*
 * Finds the main dialog's controls by their numeric object names and records, once, the distances
 * between them that later resizes reuse.
 */
#include "app/DlgLayout.h"

#include <QWidget>

QWidget* DialogControl(const QWidget& dialog, int controlId) {
    // Only direct children match, so a control nested in a container is not found, and Capture
    // then records nothing.
    return dialog.findChild<QWidget*>(QString::number(controlId), Qt::FindDirectChildrenOnly);
}

QRect GetCtrlRect(const QWidget& dialog, const QWidget* control) {
    if (control == nullptr)
        return dialog.rect();
    // The controls are the dialog's direct children, whose geometry is already in its client
    // coordinates.
    return control->geometry();
}

void DlgLayout::Capture(const QWidget& dialog) {
    const QWidget* start = DialogControl(dialog, 1000);
    const QWidget* settings = DialogControl(dialog, 1001);
    const QWidget* stop = DialogControl(dialog, 1005);
    const QWidget* process = DialogControl(dialog, 1006);
    const QWidget* list = DialogControl(dialog, 1002);
    const QWidget* stateLabel = DialogControl(dialog, 1050);
    const QWidget* fileBar = DialogControl(dialog, 1046);
    const QWidget* overallBar = DialogControl(dialog, 1003);
    // With any control missing, captured stays false and the earlier distances are left as they
    // were.
    if (!start || !settings || !stop || !process || !list || !stateLabel || !fileBar || !overallBar)
        return;
    const QRect client = GetCtrlRect(dialog, nullptr);
    const QRect startRect = GetCtrlRect(dialog, start), settingsRect = GetCtrlRect(dialog, settings);
    const QRect stopRect = GetCtrlRect(dialog, stop), processRect = GetCtrlRect(dialog, process);
    const QRect listRect = GetCtrlRect(dialog, list), labelRect = GetCtrlRect(dialog, stateLabel);
    const QRect fileRect = GetCtrlRect(dialog, fileBar), overallRect = GetCtrlRect(dialog, overallBar);
    // QRect's right() and bottom() are the last pixel inside; the rectangles these distances
    // were designed on end one past it.
    const auto right = [](const QRect& r) { return r.x() + r.width(); };
    const auto bottom = [](const QRect& r) { return r.y() + r.height(); };
    // For a client 400 wide and Process at x 300 with width 80, right() gives 380 and rightMargin
    // is 20; QRect::right() would give 379.
    rightMargin = client.width() - right(processRect);
    bottomMargin = client.height() - bottom(processRect);
    startOffset = settingsRect.x() - startRect.x();
    stopOffset = processRect.x() - stopRect.x();
    // The vertical gaps chain upward from Process through the overall bar, the file bar and the
    // state label to the list, each the space between one control's bottom and the next one's top.
    gapAboveButtons = processRect.y() - bottom(overallRect);
    gapBetweenBars = overallRect.y() - bottom(fileRect);
    gapAboveBars = fileRect.y() - bottom(labelRect);
    gapAboveLabel = labelRect.y() - bottom(listRect);
    // Set only after every distance has been written.
    captured = true;
}
