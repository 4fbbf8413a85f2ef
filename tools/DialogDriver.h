#pragma once
// Drives the program's main dialog inside this process as its user would, for the demo's
// pictures and the benchmarks of the window: presses buttons by their captions, runs the event
// loop until something holds, and answers every modal window that opens (message boxes with
// their default button; any other dialog is handed to a callback, then closed).
//
// The driver wakes the process only when a window opens or a RunUntil test is due, never on a
// clock of its own, so that what the benchmarks measure while the program waits is the program.
//
// Everything runs on the UI thread, inside the dialog's own modal loop: start the script with
// Run before the dialog's DoModal.
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QMessageBox;
class QTableWidget;

class DialogDriver : public QObject {
public:
    explicit DialogDriver(QDialog& dialog);

    // Queues the script to run once the dialog's modal loop has started.
    void Run(std::function<void()> script);

    // Presses the enabled button with this caption; false when there is none.
    bool Press(const QString& caption);
    // Handles events until the condition holds (tested every testEveryMs); false when it still
    // does not hold after the limit. A condition that is never true just lets time pass.
    bool RunUntil(const std::function<bool()>& condition, int limitMs, int testEveryMs = 5);
    // Closes the dialog as the close box does (any question it asks is answered).
    void Close();
    // The rows of the list of bases.
    int ListRows() const;

    // Called with every message box before it is answered, and with every other modal dialog
    // before it is closed.
    std::function<void(QMessageBox&)> onBox;
    std::function<void(QDialog&)> onDialog;
    // The texts of the boxes answered so far.
    const std::vector<std::string>& Boxes() const { return boxes; }

protected:
    // Sees every window that is shown, to answer the modal ones once their loops run.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AnswerModalWindow();

    QDialog& dialog;
    std::vector<std::string> boxes;
    bool answering = false;
    bool shownWhileAnswering = false; // a window opened while a callback ran: look again after it
};
