// The about box TFormAbout and the two links to the maker: its web site and its support mail.
#pragma once

#include "ui_Unit3AboutForm.h"

#include <QDialog>
#include <QUrl>

// The maker's web site, as configured for the build.
QUrl WebSiteUrl();
// A new mail to the maker's support address ("mailto:" and the address configured for the build).
QUrl SupportMailUrl();
// Hands Link to the desktop's handler for its scheme (browser, mail program); the result is not looked at.
void OpenLink(const QUrl& Link);

// The about box: the program's icon and name, the link labels Label2 (web site) and Label3 (support mail),
// and "OK". Modeless, on top, centred on its parent when shown.
class TFormAbout : public QDialog, public Ui_TFormAbout {
    Q_OBJECT
public:
    // Builds the hidden box; with a parent it is centred on that window.
    explicit TFormAbout(QWidget* Parent = nullptr);

    // "OK": closes the box.
    void SpeedButton1Click();
    // The link label "Visit Corvinta Software Website": opens the web site.
    void Label2Click();
    // The link label "Email Support Department": opens a new mail to the support address.
    void Label3Click();

protected:
    // A left click on one of the link labels opens its link.
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
