// The time editor: showing the edited mark, the key filter of its field, Done and Cancel.
#include "app/Unit3.h"

#include "app/Unit1.h"

#include <QKeyEvent>

namespace {

constexpr char16_t BackspaceCode = 8;

// True for keys that move or delete without typing a character; they never reach the key filter.
bool IsEditingKey(const QKeyEvent& Key) {
    // Delete, Tab, Backtab and keys without text (arrows, Home) bypass Edit1KeyPress.
    switch (Key.key()) {
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return Key.text().isEmpty();
    }
}

} // namespace

TForm3::TForm3(TForm1* Form1) : QDialog(Form1), Form1(Form1) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(267, 183);
    setModal(false);
    Edit1->installEventFilter(this);
    connect(SpeedDone, &QPushButton::clicked, this, &TForm3::SpeedDoneClick);
    connect(SpeedCancel, &QPushButton::clicked, this, &TForm3::SpeedCancelClick);
}

// The hint is cleared on every key, so it disappears at the next accepted one. A second "." is
// refused because the field already holds one.
void TForm3::Edit1KeyPress(QChar& Key) {
    Label2->clear();
    const bool Digit = Key >= u'0' && Key <= u'9';
    const bool FirstDot = Key == u'.' && !Edit1->text().contains(u'.');
    if (Key == QChar(BackspaceCode) || Digit || FirstDot)
        return;
    Label2->setText(QString::fromLatin1(RefusedKeyText));
    Key = QChar();
}

// Any EditingMark other than 1 or 2 writes nothing, but still calls ShowLosslessKeys and hides.
void TForm3::SpeedDoneClick() {
    if (Form1->EditingMark == 1)
        Form1->Panel1->setText(Edit1->text());
    else if (Form1->EditingMark == 2)
        Form1->Panel2->setText(Edit1->text());
    Form1->ShowLosslessKeys();
    hide();
}

void TForm3::SpeedCancelClick() {
    hide();
}

void TForm3::FormShow() {
    Edit1->clear();
    if (Form1->EditingMark == 1)
        Edit1->setText(Form1->Panel1->text());
    else if (Form1->EditingMark == 2)
        Edit1->setText(Form1->Panel2->text());
    Edit1->setFocus();
}

void TForm3::showEvent(QShowEvent* Event) {
    FormShow();
    QDialog::showEvent(Event);
}

bool TForm3::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Edit1 && Event->type() == QEvent::KeyPress) {
        const auto* Key = static_cast<QKeyEvent*>(Event);
        if (IsEditingKey(*Key))
            return false;
        // The first refused character swallows the whole event, so a multi-character text with one
        // bad character is dropped entirely.
        for (QChar Typed : Key->text()) {
            Edit1KeyPress(Typed);
            if (Typed.isNull())
                return true; // discarded: the field never sees the key
        }
        return false;
    }
    return QDialog::eventFilter(Watched, Event);
}
