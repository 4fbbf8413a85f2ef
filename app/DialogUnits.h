#pragma once
// Dialog units of a font, as Windows scales a dialog template: a horizontal unit is a quarter
// of the font's average character width, a vertical unit an eighth of its height.
#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(const QRect& units) const;
    QSize ToPixels(const QSize& units) const;

    int BaseX() const { return baseX; }
    int BaseY() const { return baseY; }

private:
    int baseX; // average width of the Latin letters, rounded as Windows rounds it
    int baseY; // the font's height
};
