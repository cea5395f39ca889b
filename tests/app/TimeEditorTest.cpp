// Tests of the time editor: opening from the mark fields' menus, its key filter, Done and Cancel.
#include "AppTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The refused-key hint is built once from the shared Latin-1 text and compared after each refused
// key.
const QString Refused = QString::fromLatin1(RefusedKeyText);

TEST(TimeEditorTest, OpensFromEitherMarkMenuWithThatMarkAndDoneWritesItAsTyped) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    TForm3& Editor = *F.Form3;
    F.show();
    F.Panel1->setText("12.35");
    F.Panel2->setText("20.00");
    EXPECT_EQ(Editor.Label2->text(), "Only numbers 1 to 9 and a dot is allowed.");
    EXPECT_FALSE(Editor.isVisible());

    // EditValues1 opens the editor on the first mark (Panel1), and EditThisValue1 switches it to
    // the second (Panel2). EditingMark records which mark Done will write.
    F.EditValues1->trigger();
    EXPECT_EQ(F.EditingMark, 1);
    ASSERT_TRUE(Editor.isVisible());
    EXPECT_FALSE(Editor.isModal());
    EXPECT_TRUE(Editor.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(Editor.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Editor.size(), QSize(267, 183));
    EXPECT_EQ(Editor.Edit1->text(), "12.35");

    // Asked for the other mark while open, the editor switches to it.
    F.EditThisValue1->trigger();
    EXPECT_EQ(F.EditingMark, 2);
    EXPECT_EQ(Editor.Edit1->text(), "20.00");

    // Done takes the text as typed: no two decimals added, no check.
    Editor.Edit1->setText("5");
    // Done writes the field into the mark being edited, which is mark 2 here, and closes the
    // editor. The other mark is left unchanged.
    Editor.SpeedDone->click();
    EXPECT_FALSE(Editor.isVisible());
    EXPECT_EQ(F.Panel2->text(), "5");
    EXPECT_EQ(F.Panel1->text(), "12.35");

    // Cancel changes nothing.
    F.EditValues1->trigger();
    Editor.Edit1->setText("99.99");
    Editor.SpeedCancel->click();
    EXPECT_FALSE(Editor.isVisible());
    EXPECT_EQ(F.Panel1->text(), "12.35");

    // An emptied field empties the mark.
    F.EditValues1->trigger();
    Editor.Edit1->clear();
    Editor.SpeedDone->click();
    EXPECT_EQ(F.Panel1->text(), "");
    EXPECT_EQ(F.Panel2->text(), "5");
}

TEST(TimeEditorTest, KeyFilterPassesDigitsOnePointAndBackspaceAndRefusesEveryOtherCharacter) {
    struct Case {
        const char* Name;
        QString Before;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        QString After;
        bool RefusedMessage;
    };
    // Keys that pass clear the hint to empty; refused keys put the refused text there. Zero is
    // listed apart because it passes too.
    const Case Cases[] = {
        {"digit", "12", Qt::Key_7, Qt::NoModifier, "127", false},
        {"zero", "12", Qt::Key_0, Qt::NoModifier, "120", false},
        {"first point", "12", Qt::Key_Period, Qt::NoModifier, "12.", false},
        {"backspace", "12.5", Qt::Key_Backspace, Qt::NoModifier, "12.", false},
        {"second point", "1.2", Qt::Key_Period, Qt::NoModifier, "1.2", true},
        {"letter", "12", Qt::Key_A, Qt::NoModifier, "12", true},
        {"blank", "12", Qt::Key_Space, Qt::NoModifier, "12", true},
        {"minus", "12", Qt::Key_Minus, Qt::NoModifier, "12", true},
        {"comma", "12", Qt::Key_Comma, Qt::NoModifier, "12", true},
        {"enter", "12", Qt::Key_Return, Qt::NoModifier, "12", true},
        {"escape", "12", Qt::Key_Escape, Qt::NoModifier, "12", true},
        {"paste shortcut", "12", Qt::Key_V, Qt::ControlModifier, "12", true},
    };
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    TForm3& Editor = *F.Form3;
    F.show();
    // The clipboard holds "99", so a Ctrl+V that got through would turn "12" into "1299".
    QGuiApplication::clipboard()->setText("99");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        F.Panel1->setText(C.Before);
        F.EditValues1->trigger();
        ASSERT_TRUE(Editor.isVisible());
        // A marker text in the hint shows whether the key cleared it, replaced it with the refused
        // text, or left it alone.
        Editor.Label2->setText("earlier hint");
        // The cursor is put at the end, so an accepted character is appended, as in each case's
        // After.
        Editor.Edit1->setCursorPosition(C.Before.size());

        QTest::keyClick(Editor.Edit1, C.Key, C.Modifiers);

        EXPECT_EQ(Editor.Edit1->text(), C.After);
        EXPECT_EQ(Editor.Label2->text(), C.RefusedMessage ? Refused : QString());
        EXPECT_TRUE(Editor.isVisible()) << "no key closes the editor";
        EXPECT_EQ(F.Panel1->text(), C.Before) << "only Done writes the mark";
        // Cancel closes the editor, so the next case's trigger opens it again with that case's
        // Before.
        Editor.SpeedCancel->click();
    }
}

TEST(TimeEditorTest, KeysThatTypeNoCharacterEditWithoutReachingTheFilter) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    TForm3& Editor = *F.Form3;
    F.show();
    F.Panel1->setText("12.5");
    F.EditValues1->trigger();
    Editor.Edit1->setCursorPosition(4);
    Editor.Label2->setText("earlier hint");

    // From position 4, at the end of "12.5", two Left presses put the cursor before the point, and
    // Delete removes the point. None of these keys type a character, so the hint keeps its marker.
    QTest::keyClick(Editor.Edit1, Qt::Key_Left);
    QTest::keyClick(Editor.Edit1, Qt::Key_Left);
    QTest::keyClick(Editor.Edit1, Qt::Key_Delete);
    EXPECT_EQ(Editor.Edit1->text(), "125");
    EXPECT_EQ(Editor.Label2->text(), "earlier hint");

    // With the point deleted, a point may be typed again; a second one is refused.
    QTest::keyClick(Editor.Edit1, Qt::Key_Period);
    EXPECT_EQ(Editor.Edit1->text(), "12.5");
    EXPECT_EQ(Editor.Label2->text(), "");
    QTest::keyClick(Editor.Edit1, Qt::Key_Period);
    EXPECT_EQ(Editor.Edit1->text(), "12.5");
    EXPECT_EQ(Editor.Label2->text(), Refused);
}

} // namespace
