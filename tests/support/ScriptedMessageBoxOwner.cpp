/*
 * Records each message box under a mutex and answers it from a queue copied from the script. The
 * constructor and destructor swap the object in and out as theApp's main window, so boxes shown
 * meanwhile reach it.
 */
#include "support/ScriptedMessageBoxOwner.h"

#include "foundation/LumbrakeApp.h"

namespace testsupport {

// The current main window is saved before this object replaces it, so the destructor can put it
// back.
ScriptedMessageBoxOwner::ScriptedMessageBoxOwner(std::vector<int> script)
    : answers(script.begin(), script.end()), previous(theApp.GetMainWindow()) {
    theApp.SetMainWindow(this);
}

ScriptedMessageBoxOwner::~ScriptedMessageBoxOwner() {
    theApp.SetMainWindow(previous);
}

int ScriptedMessageBoxOwner::ShowMessageBox(const std::string& text, const std::string& caption,
                                            unsigned style) {
    std::lock_guard guard(lock);
    boxes.push_back({text, caption, style});
    // An empty or used-up script answers IDOK, so a test scripts only the boxes whose answer
    // matters.
    if (answers.empty())
        return platform::IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

std::vector<ShownBox> ScriptedMessageBoxOwner::Boxes() const {
    std::lock_guard guard(lock);
    return boxes;
}

} // namespace testsupport
