/*
 * Builds the bold copy of a heading's font, on the first call only.
 */
#include "app/BoldFont.h"

void BoldFont::Create(const QFont* source) {
    if (created || source == nullptr)
        return;
    font = *source;
    font.setWeight(QFont::Bold);
    created = true;
}
