// Tests of the skin on the main window: the value fields' rule, spacing of the preview buttons and of the
// settings pages, the drop-down buttons, under the font the machine falls back to.
#include "AppTestSupport.h"

#include "app/SkinPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"

#include <QApplication>
#include <QLayout>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

namespace {

// The main window shown with the program's skin; the skin is taken off again afterwards.
class SkinTest : public ::testing::Test {
protected:
    // The skin's style sheet is set on the whole application before the forms are created, so
    // every widget is styled from its start. The exposure wait makes sure the window is laid out
    // and painted before any test reads geometry or grabs pixels.
    void SetUp() override {
        qApp->setStyleSheet(SkinStyleSheet());
        Forms = std::make_unique<TTestForms>();
        Forms->Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Forms->Form1.get()));
    }
    // The forms are destroyed before the style sheet is cleared, so the next test in this process
    // starts with no application-wide sheet.
    void TearDown() override {
        Forms.reset();
        qApp->setStyleSheet(QString());
    }
    TForm1& Form1() { return *Forms->Form1; }

    // The rows of the settings page Page, top to bottom: each field with the label beside it, laid out as
    // when the page shows.
    QList<QPair<QLabel*, QWidget*>> Rows(QWidget* Page) {
        // The page is made current and its layout activated first, so the positions read below are
        // the ones the fields take when the page shows.
        Form1().PageControl1->setCurrentWidget(Page);
        if (QLayout* Layout = Page->layout())
            Layout->activate();
        // Only combo boxes and spin boxes count as fields; labels are matched to them afterwards.
        QList<QWidget*> Fields;
        for (QWidget* Field : Page->findChildren<QWidget*>())
            if (qobject_cast<QComboBox*>(Field) || qobject_cast<QSpinBox*>(Field))
                Fields << Field;
        // Sorting by y puts the rows top to bottom, which the row-step check relies on when it
        // subtracts each field's y from the one above it.
        std::sort(Fields.begin(), Fields.end(), [](QWidget* A, QWidget* B) { return A->y() < B->y(); });
        QList<QPair<QLabel*, QWidget*>> Result;
        // A label is paired with a field when their vertical centres differ by at most 2 pixels: a
        // field centred at y 40 takes a label centred anywhere from 38 to 42. A field with no such
        // label, or with two, makes the count below differ from the number of fields.
        for (QWidget* Field : Fields)
            for (QLabel* Label : Page->findChildren<QLabel*>())
                if (std::abs(Label->geometry().center().y() - Field->geometry().center().y()) <= 2)
                    Result << qMakePair(Label, Field);
        // The check does not stop the test, so the rows that were found are still returned and
        // checked.
        EXPECT_EQ(Result.size(), Fields.size()) << "every field has its label beside it";
        return Result;
    }

    std::unique_ptr<TTestForms> Forms;
};

TEST_F(SkinTest, ValueFieldsTakeTheirOwnBackground) {
    const QColor Field(0xf8, 0xfa, 0xfc);
    // The panels are labels used as value fields; each must paint the field colour rather than the
    // window's background.
    for (QLabel* Panel : {Form1().Panel1, Form1().Panel2, Form1().Panel3, Form1().Panelprogress}) {
        SCOPED_TRACE(Panel->objectName().toStdString());
        const QImage Picture = Panel->grab().toImage();
        // Left of the centred text, inside the border.
        EXPECT_EQ(QColor(Picture.pixel(4, Picture.height() / 2)), Field);
    }
}

// Each button must be at least as wide as its size hint, so its text is not cut, and must sit at
// the first button's height.
TEST_F(SkinTest, PreviewButtonsStandApartInOneRowAndShowTheirWholeText) {
    QList<QPushButton*> Buttons = {Form1().ButtonClearMarks, Form1().ButtonMarkStart, Form1().ButtonMarkEnd,
                                   Form1().ButtonPlay,       Form1().ButtonPause,     Form1().buttonStop};
    for (int I = 0; I < Buttons.size(); ++I) {
        QPushButton* Button = Buttons[I];
        SCOPED_TRACE(Button->text().toStdString());
        EXPECT_GE(Button->width(), Button->sizeHint().width());
        EXPECT_EQ(Button->y(), Buttons[0]->y());
        if (I > 0) {
            // right() is x + width - 1, so this is the count of empty pixels between two
            // neighbours. For example, a button at x 10 and 80 wide ends at 89; the next one at x
            // 94 leaves 94 - 89 - 1 = 4.
            EXPECT_GE(Button->x() - Buttons[I - 1]->geometry().right() - 1, 4);
        }
    }
    // The row must span exactly the track bar's width, from its left edge to its right edge.
    EXPECT_EQ(Buttons.front()->x(), Form1().TrackBar1->x());
    EXPECT_EQ(Buttons.back()->geometry().right(), Form1().TrackBar1->geometry().right());
}

TEST_F(SkinTest, SettingsPagesShareOneRowStepAndNoLabelTouchesItsField) {
    std::set<int> Steps;
    for (QWidget* Page :
         {static_cast<QWidget*>(Form1().TabSheet1), static_cast<QWidget*>(Form1().TabSheet2)}) {
        const auto PageRows = Rows(Page);
        ASSERT_GE(PageRows.size(), 5);
        for (int I = 0; I < PageRows.size(); ++I) {
            const auto [Label, Field] = PageRows[I];
            SCOPED_TRACE(Label->text().toStdString());
            // The label's end is measured from its trimmed text, so trailing blanks do not count
            // toward the 6-pixel gap before the field.
            const int TextEnd = Label->x() + Label->fontMetrics().horizontalAdvance(Label->text().trimmed());
            EXPECT_GE(Field->x() - TextEnd, 6);
            EXPECT_LE(Field->geometry().bottom(), Page->height() - 1) << "the field lies inside its page";
            if (I > 0) {
                // Each step is the vertical distance between a field and the one above it. Steps
                // from both pages go into one set, so different spacing on either page adds a
                // second value.
                Steps.insert(Field->y() - PageRows[I - 1].second->y());
            }
        }
    }
    EXPECT_EQ(Steps.size(), 1u);
}

TEST_F(SkinTest, EveryChoiceOfEveryFormatFitsItsField) {
    const QList<QComboBox*> Lists = Form1().PageControl1->findChildren<QComboBox*>();
    // The settings pages hold exactly 13 drop-down lists; Rows is called on both pages only to lay
    // them out before any width is measured.
    ASSERT_EQ(Lists.size(), 13);
    for (QWidget* Page : {static_cast<QWidget*>(Form1().TabSheet1), static_cast<QWidget*>(Form1().TabSheet2)})
        Rows(Page);
    for (int Line = 0; Line < Form1().Choices.ComboOutputFormat.Items.size(); ++Line) {
        // Each output format is selected in turn, its change handler refills the dependent
        // choices, and Refresh pushes them into the lists.
        Form1().Choices.ComboOutputFormat.Select(Line);
        ComboOutputFormatChange(Form1().Choices);
        Form1().ChoicesBinding->Refresh();
        for (QComboBox* List : Lists) {
            QStyleOptionComboBox Option;
            Option.initFrom(List);
            // The text room is measured as for a list that cannot be typed into, whatever the
            // widget's own setting.
            Option.editable = false;
            const int Room =
                List->style()
                    ->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, List)
                    .width();
            for (int Item = 0; Item < List->count(); ++Item)
                EXPECT_LE(List->fontMetrics().horizontalAdvance(List->itemText(Item)), Room)
                    << List->objectName().toStdString() << ": " << List->itemText(Item).toStdString();
        }
    }
}

TEST_F(SkinTest, DropDownAndSpinButtonsAreFlatFacesWithoutARaisedCorner) {
    // The face runs from #fbfdff at the top to #cfdbea at the bottom; a raised corner draws darker shading.
    auto OnFace = [](QRgb Pixel) {
        // Each channel must be at least 2 below the gradient's darkest end, #cfdbea. Any pixel
        // lighter than that passes, while the darker shading of a raised corner fails.
        return qRed(Pixel) >= 0xcd && qGreen(Pixel) >= 0xd9 && qBlue(Pixel) >= 0xe8;
    };
    for (QWidget* Field :
         {static_cast<QWidget*>(Form1().ComboOutputFormat), static_cast<QWidget*>(Form1().ComboVideoQuality),
          static_cast<QWidget*>(Form1().SpinVolume)}) {
        SCOPED_TRACE(Field->objectName().toStdString());
        Form1().PageControl1->setCurrentWidget(Form1().TabSheet1);
        const QImage Picture = Field->grab().toImage();
        // The column just inside the field's right border, from under the top border to over the bottom one.
        const int X = Picture.width() - 3;
        for (int Y = 2; Y < Picture.height() - 2; ++Y)
            EXPECT_TRUE(OnFace(Picture.pixel(X, Y)))
                << "at " << Y << ": " << QColor(Picture.pixel(X, Y)).name().toStdString();
    }
}

TEST_F(SkinTest, TimeEditorAndAboutBoxShowTheirWholeTexts) {
    Form1().EditValues1->trigger();
    // The refused-key message is put into the editor's hint label before the editor shows, so that
    // text's fit is checked along with the others.
    Form1().Form3->Label2->setText(QString::fromLatin1(RefusedKeyText));
    Form1().About2->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1().Form3));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1().FormAbout));
    for (QWidget* Window : {static_cast<QWidget*>(Form1().Form3), static_cast<QWidget*>(Form1().FormAbout)})
        for (QLabel* Label : Window->findChildren<QLabel*>())
            EXPECT_TRUE(ShowsWholeText(*Label)) << Label->text().toStdString();
}

} // namespace
