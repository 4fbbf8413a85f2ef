#include "app/DialogUnits.h"

#include <QFontMetrics>

namespace {

// MulDiv of the Windows API: the product rounded to the nearest integer, halves away from zero.
int MulDiv(int number, int numerator, int denominator) {
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

} // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Windows averages the 52 letters as (width / 26 + 1) / 2.
    baseX = (letters / 26 + 1) / 2;
    baseY = metrics.height();
}

int DialogUnits::ToPixelsX(int units) const { return MulDiv(units, baseX, 4); }

int DialogUnits::ToPixelsY(int units) const { return MulDiv(units, baseY, 8); }

QRect DialogUnits::ToPixels(const QRect& units) const {
    // Both corners are scaled, as MapDialogRect does, so neighbouring controls stay adjacent.
    const int left = ToPixelsX(units.x());
    const int top = ToPixelsY(units.y());
    const int right = ToPixelsX(units.x() + units.width());
    const int bottom = ToPixelsY(units.y() + units.height());
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnits::ToPixels(const QSize& units) const {
    return QSize(ToPixelsX(units.width()), ToPixelsY(units.height()));
}
