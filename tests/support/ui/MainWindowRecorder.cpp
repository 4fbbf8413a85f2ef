/*
 * The recorder collects window messages. event() turns each WindowMessage into a PostedMessage and
 * consumes it, and Messages() first flushes events posted to this object, so recent posts are
 * included.
 */
#include "support/ui/MainWindowRecorder.h"

#include "app/WindowMessage.h"

#include <QCoreApplication>

#include <utility>

namespace testsupport {

MainWindowRecorder::MainWindowRecorder(std::vector<int> answers)
    : ScriptedMessageBoxOwner(std::move(answers)) {}

std::vector<PostedMessage> MainWindowRecorder::Messages() {
    // Delivers pending posted events synchronously, running event() for each before the list is
    // copied.
    QCoreApplication::sendPostedEvents(this);
    return messages;
}

std::vector<PostedMessage> MainWindowRecorder::TakeMessages() {
    std::vector<PostedMessage> taken = Messages();
    messages.clear();
    return taken;
}

bool MainWindowRecorder::event(QEvent* event) {
    if (WindowMessage::MessageOf(event)) {
        const auto* message = static_cast<const WindowMessage*>(event);
        messages.push_back({message->Message(), message->WParam(), message->LParam()});
        return true;
    }
    return QObject::event(event);
}

} // namespace testsupport
