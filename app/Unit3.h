// The time editor TForm3: a small borderless window in which the user types a start or end mark.
#pragma once

#include "ui_Unit3.h"

#include <QChar>
#include <QDialog>

class TForm1;

// Text of the hint label when a typed character is refused.
inline constexpr const char* RefusedKeyText = "Only numbers 1 to 9 and or a dot is allowed";

// The time editor. It edits the mark of Form1 that Form1's EditingMark names (1 start, 2 end); the mark is
// written only by "Done". Modeless, borderless, on top, centred on Form1 when shown.
class TForm3 : public QDialog, public Ui_TForm3 {
    Q_OBJECT
public:
    // Builds the hidden editor for the marks of Form1, which owns it.
    explicit TForm3(TForm1* Form1);

    // The key filter of Edit1 for one typed character: backspace, the digits and a first "." pass; any
    // other character is cleared to a null character (discarded) and the hint shows RefusedKeyText.
    void Edit1KeyPress(QChar& Key);
    // "Done": the edited mark takes the field's text as typed, and the editor closes.
    void SpeedDoneClick();
    // "Cancel": the editor closes; nothing changes.
    void SpeedCancelClick();

    // FormShow: the field shows the text of the edited mark and takes the focus. Runs on every show, and
    // again when the editor is asked for the other mark while it is open.
    void FormShow();

protected:
    void showEvent(QShowEvent* Event) override;
    // Routes the characters typed into Edit1 through Edit1KeyPress.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TForm1* Form1;
};
