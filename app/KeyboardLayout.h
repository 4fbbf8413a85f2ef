#pragma once
// Which letter a key of the keyboard stands for in shortcuts. A shortcut claimed by its letter
// (Ctrl+A) names a key of the keyboard, not a character, so it must work whichever layout is
// active: with a Russian layout the key of A arrives as Ф.
#include <QKeyCombination>

class QKeyEvent;

class KeyboardLayout {
public:
    // The pressed key with its modifiers. When Ctrl, Alt or Meta is held and the key is a letter
    // of another script than Latin, the key becomes the Latin letter (Qt::Key_A..Qt::Key_Z) that
    // the same key of the keyboard gives in the first layout of the keyboard that has one there
    // (the X server's keymap, compiled once and again after each change of the layouts), or else
    // in the US layout. A press without those modifiers, a key the event does not tie to a key
    // of the keyboard (no native scan code), and a key with no Latin letter stay as they are. UI
    // thread.
    static QKeyCombination LatinKey(const QKeyEvent& event);
};
