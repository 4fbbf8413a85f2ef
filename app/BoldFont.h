#pragma once
// The bold font of the settings pages' headings: made once from a heading's font and kept as
// long as its page, so every opening of the sheet shows the same font.
#include <QFont>

class BoldFont {
public:
    BoldFont() = default;

    // Makes the bold font from source, all else as source has it; nothing when it was made
    // already or source is null.
    void Create(const QFont* source);

    // The record stands for its font wherever a font is expected.
    operator const QFont&() const { return font; }

private:
    QFont font;
    bool created = false;
};
