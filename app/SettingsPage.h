#pragma once
// A page of the settings sheet, built from its dialog template: every control at its place,
// scaled by the template font's dialog units, in template order (which is the tab order), and
// reached by its identifier as GetDlgItem reaches it.
//
// The page object lives as long as its sheet; its "window" does not. The sheet opens the page
// (OnInitDialog then reads its values anew) the first time it is shown in an opening of the
// sheet, and closes it when the sheet closes.
#include "app/DataExchange.h"

#include <QWidget>

#include <map>

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(int templateId, const QString& title, QWidget* parent = nullptr);

    // The page's title, which its tab shows.
    const QString& Title() const { return title; }
    QWidget* GetDlgItem(int id) const;
    template <class Control> Control* Item(int id) const { return qobject_cast<Control*>(GetDlgItem(id)); }

    bool HasWindow() const { return hasWindow; }
    void OpenWindow();
    void CloseWindow() { hasWindow = false; }

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void DoDataExchange(DataExchange& exchange) = 0;
    // Shows the values (taking false) or takes them; false when a field held no whole number.
    bool UpdateData(bool taking);

private:
    QString title;
    std::map<int, QWidget*> items;
    bool hasWindow = false;
};
