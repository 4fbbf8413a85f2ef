#pragma once
// The layout memory of the main dialog: the margins and gaps between its controls as the
// template places them, measured once before the window is first sized, so that every resize
// can keep the buttons at the right edge, stack the state label and the two bars above the
// bottom buttons and give the rest of the height to the list.
#include <QRect>

class QWidget;

// The control of a dialog built from a template, found by its identifier (its object name is
// the number), or null.
QWidget* DialogControl(const QWidget& dialog, int controlId);

// The control's rectangle in the dialog's client coordinates, or the dialog's client rectangle
// when the control is null.
QRect GetCtrlRect(const QWidget& dialog, const QWidget* control);

struct DlgLayout {
    bool captured = false;   // the distances below are valid
    int rightMargin = 0;     // client width minus the right edge of Process (1006)
    int bottomMargin = 0;    // client height minus the bottom edge of Process
    int startOffset = 0;     // left of Settings (1001) minus left of Start (1000)
    int stopOffset = 0;      // left of Process minus left of Stop (1005)
    int gapAboveButtons = 0; // top of Process minus bottom of the overall bar (1003)
    int gapBetweenBars = 0;  // top of the overall bar minus bottom of the file bar (1046)
    int gapAboveBars = 0;    // top of the file bar minus bottom of the state label (1050)
    int gapAboveLabel = 0;   // top of the state label minus bottom of the list (1002)

    // Measures the distances of the dialog's controls 1000, 1001, 1005, 1006, 1002, 1050, 1046
    // and 1003 and sets captured; captures nothing when one of them is missing.
    void Capture(const QWidget& dialog);
};
