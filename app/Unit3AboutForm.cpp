// The about box, and the maker's links opened by the desktop.
#include "app/Unit3AboutForm.h"

#include "MakerConfig.h"
#include "app/ProgramIconPAS.h"

#include <QDesktopServices>
#include <QMouseEvent>

QUrl WebSiteUrl() {
    // The build-configured address is taken as UTF-8.
    return QUrl(QString::fromUtf8(MakerWebSite));
}

QUrl SupportMailUrl() {
    return QUrl(QStringLiteral("mailto:") + QString::fromUtf8(MakerSupportMail));
}

void OpenLink(const QUrl& Link) {
    QDesktopServices::openUrl(Link);
}

TFormAbout::TFormAbout(QWidget* Parent) : QDialog(Parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(359, 262);
    setModal(false);
    ProgramImage->setPixmap(ProgramIcon().pixmap(32, 32));
    // QLabel has no click signal, so clicks on the link labels are caught by this window's
    // eventFilter.
    Label2->installEventFilter(this);
    Label3->installEventFilter(this);
    connect(SpeedButton1, &QPushButton::clicked, this, &TFormAbout::SpeedButton1Click);
}

void TFormAbout::SpeedButton1Click() {
    hide();
}

void TFormAbout::Label2Click() {
    OpenLink(WebSiteUrl());
}

void TFormAbout::Label3Click() {
    OpenLink(SupportMailUrl());
}

bool TFormAbout::eventFilter(QObject* Watched, QEvent* Event) {
    // A left-button release on Label2 or Label3 opens its link and consumes the event. Everything
    // else goes to QDialog.
    if (Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        if (Watched == Label2) {
            Label2Click();
            return true;
        }
        if (Watched == Label3) {
            Label3Click();
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}
