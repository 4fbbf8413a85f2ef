#pragma once
// Window messages as posted Qt events. The numbers are those of the Windows messages
// (WM_USER + n); each becomes its own event type, so a receiver tells them apart by type().
#include <QEvent>
#include <QtGlobal>

inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_CHECK_FINISHED = WM_USER + 1;
inline constexpr int WM_DOWNLOAD_FINISHED = WM_USER + 2;
inline constexpr int WM_DOWNLOAD_PROGRESS = WM_USER + 3;
inline constexpr int WM_MARKS_CHANGED = WM_USER + 51;

class QObject;

class WindowMessage : public QEvent {
public:
    WindowMessage(int message, qintptr wParam, qintptr lParam);

    int Message() const { return message; }
    qintptr WParam() const { return wParam; }
    qintptr LParam() const { return lParam; }

    static QEvent::Type TypeOf(int message) { return static_cast<QEvent::Type>(QEvent::User + message); }
    // The message number of a posted WindowMessage event, or 0 for any other event.
    static int MessageOf(const QEvent* event);

    // Queues the message for receiver (PostMessage); nothing when receiver is null.
    static void Post(QObject* receiver, int message, qintptr wParam, qintptr lParam);
    // The application's main window (theApp's owner of message boxes) when it is a QObject.
    static QObject* MainWindow();

private:
    int message;
    qintptr wParam;
    qintptr lParam;
};
