#pragma once
// An owner of message boxes for tests: installs itself as theApp's main window for its lifetime,
// records every box it is asked to show and answers with the scripted results in turn (IDOK once
// the script runs out). Boxes may come from any thread.
#include "platform/MessageBox.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct ShownBox {
    std::string text;
    std::string caption;
    unsigned style = 0;
};

class ScriptedMessageBoxOwner : public platform::MessageBoxOwner {
public:
    explicit ScriptedMessageBoxOwner(std::vector<int> answers = {});
    ~ScriptedMessageBoxOwner() override;
    ScriptedMessageBoxOwner(const ScriptedMessageBoxOwner&) = delete;
    ScriptedMessageBoxOwner& operator=(const ScriptedMessageBoxOwner&) = delete;

    int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) override;

    std::vector<ShownBox> Boxes() const;

private:
    mutable std::mutex lock;
    std::deque<int> answers;
    std::vector<ShownBox> boxes;
    platform::MessageBoxOwner* previous;
};

} // namespace testsupport
