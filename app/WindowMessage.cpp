/*
 * Builds, queues and reads window-message events: each one carries its number and two parameters,
 * with its Qt event type taken from the number, so any receiver can tell messages apart.
 */
#include "app/WindowMessage.h"

#include "foundation/LumbrakeApp.h"

#include <QCoreApplication>
#include <QObject>

WindowMessage::WindowMessage(int message, qintptr wParam, qintptr lParam)
    : QEvent(TypeOf(message)), message(message), wParam(wParam), lParam(lParam) {}

int WindowMessage::MessageOf(const QEvent* event) {
    // The cast decides, not type(): any other event gives 0, even one whose type matches.
    const auto* windowMessage = dynamic_cast<const WindowMessage*>(event);
    return windowMessage ? windowMessage->Message() : 0;
}

void WindowMessage::Post(QObject* receiver, int message, qintptr wParam, qintptr lParam) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new WindowMessage(message, wParam, lParam));
}

QObject* WindowMessage::MainWindow() { return dynamic_cast<QObject*>(theApp.GetMainWindow()); }
