// The main window's keys: play and pause, frame steps, seeks, the marks, "Add Video File" and the manual,
// the menus' mnemonics and the hints that name the keys.
#include "app/TimeLine.h"
#include "app/Unit1.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <functional>

namespace {

constexpr int64_t ShortSeek = 1000000; // Shift+Left / Shift+Right
constexpr int64_t LongSeek = 10000000; // Page Up / Page Down

} // namespace

bool TForm1::FilterFieldEvent(QObject* Watched, QEvent* Event) {
    auto* Field = qobject_cast<QWidget*>(Watched);
    if (!Field || Field->window() != this)
        return false;
    // A mark field with the focus: Enter or F2 opens its time editor, as its menu does.
    if ((Field == Panel1 || Field == Panel2) && Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_F2) {
            if (!Busy) {
                if (Field == Panel1)
                    EditValues1Click();
                else
                    EditThisValue1Click();
            }
            return true;
        }
        return false;
    }
    // A wheel turned over a list or a number field without the focus (the pointer passing on its way)
    // leaves it as it is (and scrolls nothing else).
    if (Event->type() == QEvent::Wheel &&
        (qobject_cast<QComboBox*>(Field) || qobject_cast<QAbstractSpinBox*>(Field)) && !Field->hasFocus()) {
        Event->ignore();
        return true;
    }
    if (Event->type() != QEvent::ShortcutOverride)
        return false;
    const auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    // The preview's keys reach the preview unless a text is being edited: a text field keeps them all, a
    // number field the keys that move its cursor or step its value (Space, I, O and A are no part of a
    // number). A list keeps only Up and Down, which are not the preview's; a read-only text field none.
    const bool Typing = qobject_cast<QLineEdit*>(Field) && !static_cast<QLineEdit*>(Field)->isReadOnly();
    const bool Number = qobject_cast<QAbstractSpinBox*>(Field) != nullptr;
    const bool Letter = Key->key() == Qt::Key_Space || Key->key() == Qt::Key_I || Key->key() == Qt::Key_O ||
                        Key->key() == Qt::Key_A;
    switch (Key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
    case Qt::Key_I:
    case Qt::Key_O:
    case Qt::Key_A:
        if (Typing || (Number && !Letter)) {
            Event->accept();
            return true;
        }
        // Not taken by the field: the window's shortcut runs.
        Event->ignore();
        return true;
    default:
        return false;
    }
}

void TForm1::BindKeys() {
    // Only the window's own fields: the dialogs it owns keep theirs untouched. Lists take the focus by a
    // click or Tab only, so that a wheel passing over them changes nothing.
    for (QWidget* Field : findChildren<QWidget*>()) {
        if (Field->window() != this)
            continue;
        if (qobject_cast<QComboBox*>(Field) || qobject_cast<QAbstractSpinBox*>(Field)) {
            Field->setFocusPolicy(Qt::StrongFocus);
            Field->installEventFilter(this);
        } else if (qobject_cast<QLineEdit*>(Field)) {
            Field->installEventFilter(this);
        }
    }
    // The mark fields are reached with Tab too (keyboard-only use): Enter or F2 opens the time editor, the
    // menu key their menu.
    for (QLabel* Mark : {Panel1, Panel2}) {
        Mark->setFocusPolicy(Qt::StrongFocus);
        Mark->installEventFilter(this);
    }

    // Window-wide keys; a text field, a list or a number field that has the focus keeps the keys it uses.
    const auto Bind = [this](const QKeySequence& Key, const char* Name, std::function<void()> Handler) {
        auto* Key1 = new QAction(this);
        Key1->setObjectName(QString::fromLatin1(Name));
        Key1->setShortcut(Key);
        Key1->setShortcutContext(Qt::WindowShortcut);
        addAction(Key1);
        connect(Key1, &QAction::triggered, this, std::move(Handler));
    };
    Bind(Qt::Key_Space, "KeyPlayPause", [this] { PlayOrPauseKey(); });
    Bind(Qt::Key_Right, "KeyNextFrame", [this] { StepFrameKey(true); });
    Bind(Qt::Key_Left, "KeyPreviousFrame", [this] { StepFrameKey(false); });
    Bind(QKeySequence(Qt::SHIFT | Qt::Key_Right), "KeyForward1s", [this] { SeekByKey(ShortSeek); });
    Bind(QKeySequence(Qt::SHIFT | Qt::Key_Left), "KeyBack1s", [this] { SeekByKey(-ShortSeek); });
    Bind(Qt::Key_PageDown, "KeyForward10s", [this] { SeekByKey(LongSeek); });
    Bind(Qt::Key_PageUp, "KeyBack10s", [this] { SeekByKey(-LongSeek); });
    Bind(Qt::Key_Home, "KeyToStart", [this] { SeekToKey(0); });
    Bind(Qt::Key_End, "KeyToEnd", [this] { SeekToKey(PreviewDuration); });
    Bind(Qt::Key_I, "KeyMarkStart", [this] {
        if (!Busy)
            ButtonMarkStartClick();
    });
    Bind(Qt::Key_O, "KeyMarkEnd", [this] {
        if (!Busy)
            ButtonMarkEndClick();
    });
    Bind(Qt::Key_A, "KeyAddSegment", [this] { AddSegmentFromMarks(); });
    Bind(QKeySequence(Qt::CTRL | Qt::Key_O), "KeyAddVideoFile", [this] { SpeedButton7Click(); });
    Bind(Qt::Key_F1, "KeyManual", [this] {
        if (!Busy)
            OpenHelpFile1Click();
    });

    // Mnemonics: the shown texts stay the same, Alt with the underlined letter opens the entry.
    File1->setTitle(QStringLiteral("&File"));
    Option1->setTitle(QStringLiteral("&Option"));
    About1->setTitle(QStringLiteral("&About"));
    Exit1->setText(QStringLiteral("E&xit"));
    Preferences1->setText(QStringLiteral("&Preferences"));

    ButtonPlay->setToolTip(QStringLiteral("Play (Space)"));
    ButtonPause->setToolTip(QStringLiteral("Pause (Space); while paused, Left / Right step one frame"));
    buttonStop->setToolTip(QStringLiteral("Stop the preview"));
    ButtonMarkStart->setToolTip(QStringLiteral("Mark the start at the picture shown (I)"));
    ButtonMarkEnd->setToolTip(QStringLiteral("Mark the end at the picture shown (O)"));
    SpeedButton7->setToolTip(QStringLiteral("Add a video file (Ctrl+O, or drop the file on the window)"));
    TrackBar1->setToolTip(QStringLiteral("Shift+Left / Shift+Right: 1 s; Page Up / Page Down: 10 s; "
                                         "Home / End: the start / the end"));
}

void TForm1::PlayOrPauseKey() {
    if (Busy)
        return;
    if (Player->Playing() && !Paused)
        ButtonPauseClick();
    else
        SpeedButton4Click();
}

void TForm1::StepFrameKey(bool Forward) {
    if (Busy || !Paused)
        return;
    Player->StepFrame(Forward);
}

void TForm1::SeekByKey(int64_t Microseconds) {
    SeekToKey(PreviewPosition + Microseconds);
}

void TForm1::SeekToKey(int64_t Target) {
    if (Busy || !Player->Playing())
        return;
    if (PreviewDuration > 0)
        Target = std::min(Target, PreviewDuration);
    Target = std::max<int64_t>(Target, 0);
    Player->Seek(0, Target);
    // The slider shows the new place at once, also when it lies behind the thumb.
    PreviewPosition = Target;
    SliderTarget = Target;
    SetSliderPosition(Target);
    TimeLine->SetPosition(Target);
}
