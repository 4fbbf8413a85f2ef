#pragma once
// theApp's main window for a test: a QObject that records every window message posted to it and,
// as a ScriptedMessageBoxOwner, every message box, answering with the scripted results. Installs
// itself with theApp.SetMainWindow for its lifetime and puts the previous one back; create it
// after the test's ProgramFolder, which resets the main window.
#include "support/ScriptedMessageBoxOwner.h"

#include <QObject>
#include <QtGlobal>

#include <vector>

namespace testsupport {

struct PostedMessage {
    int message = 0;
    qintptr wParam = 0;
    qintptr lParam = 0;

    friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

class MainWindowRecorder : public QObject, public ScriptedMessageBoxOwner {
public:
    explicit MainWindowRecorder(std::vector<int> answers = {});

    // Delivers the messages posted to the recorder so far, then returns every message it has
    // received, in order.
    std::vector<PostedMessage> Messages();
    // The same, then forgets them.
    std::vector<PostedMessage> TakeMessages();

protected:
    bool event(QEvent* event) override;

private:
    std::vector<PostedMessage> messages;
};

} // namespace testsupport
