#pragma once
// The numbered message catalogue: every part reports through ReportMessage with a row number
// and printf-style arguments (texts as UTF-8 const char*). Rows 0..19 are boxes, 21..74 and
// 86..89 log lines, 77..84 and 90..92 both; 20, 75, 85, above 92 and negative rows are refused.
//
// Every string argument has its control characters escaped (EscapeControlCharacters) before it
// reaches a log row or a box, so that a text from outside cannot start a line of its own; the
// line breaks of the catalogue's texts stay. Row 74's argument is taken as lines the program
// composed: its line feeds stay, and its writer escapes each outside piece as it adds it.
//
// Result: 0 for a refused row; -1 for a log row or a box the -u run hides; 1 for a box hidden
// in a manual or -r run; otherwise the button of the shown box (IDOK, IDCANCEL, IDRETRY, ...).
// When no owner of message boxes is installed in theApp, no box is shown and the result is
// the one of a hidden box.
//
// Callable from any thread; the worker thread raises log rows only. Log lines go to the run's
// numbered log file of the day, in code page 1251 with CR LF line breaks, one open-append-close
// per row under one process-wide lock, and only while LogEnabled is set and MaxLogFiles is not 0.
int ReportMessage(int row, ...);
