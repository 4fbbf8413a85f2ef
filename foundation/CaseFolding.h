#pragma once
// Comparison of base codes without regard to case.
//
// The program's texts come from code page 1251, where the ANSI comparison without case treats
// the Cyrillic letters like the Latin ones. The same letters fold here, on UTF-8 text: A-Z, the
// Cyrillic А-Я with Ё, and the other capitals of that code page (Ђ Ѓ Є Ѕ І Ї Ј Љ Њ Ћ Ќ Ў Џ Ґ),
// each to its small letter. Every other character, and every byte that is not valid UTF-8,
// stays as it is and must be equal. Pure functions; any thread.
#include <string>
#include <string_view>

std::string FoldCase(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
