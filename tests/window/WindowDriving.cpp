// Helpers of the window tests that drive the real window.
#include "WindowDriving.h"

#include "tests/fixtures/MediaFixtures.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <algorithm>

// Done is tested first, so a condition that already holds returns true even with Ms 0. Between
// tests, pending events run for up to 5 ms, followed by a 2 ms sleep.
bool WaitUntil(const std::function<bool()>& Done, int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
        if (Clock.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(2);
    }
    return true;
}

// Unlike WaitUntil, this has no condition and no sleep; it keeps dispatching events until Ms has
// passed.
void RunEvents(int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < Ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Any pixel with a grey value above 16 counts as lit. An empty picture has no pixel, so it gives
// true.
bool AllBlack(const QImage& Picture) {
    const QImage Rgb = Picture.convertToFormat(QImage::Format_RGB32);
    for (int Y = 0; Y < Rgb.height(); ++Y)
        for (int X = 0; X < Rgb.width(); ++X)
            if (qGray(Rgb.pixel(X, Y)) > 16)
                return false;
    return true;
}

// The events are delivered synchronously to Form. The drop is only sent when the enter event was
// accepted, as with a real drag.
bool DropFile(QWidget* Form, const QString& Path) {
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(Path)});
    const QPoint Middle = Form->rect().center();
    QDragEnterEvent Enter(Middle, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form, &Enter);
    if (!Enter.isAccepted())
        return false;
    QDropEvent Drop(QPointF(Middle), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form, &Drop);
    return true;
}

// ShownFrame is -1 when the player has no frame, or a null one; otherwise it is whatever
// ReadFrameNumber reads from the picture.
int ShownFrame(TForm1& F) {
    const QImage* Picture = F.Player->CurrentFrame();
    return Picture && !Picture->isNull() ? ReadFrameNumber(*Picture) : -1;
}

// LitRect is the bounding box of pixels with a grey value above 40, a higher threshold than
// AllBlack's 16. Right stays -1 when none is found, which gives a null QRect; one lit pixel at
// (3,5) gives a 1x1 rectangle there.
QRect LitRect(const QImage& Picture) {
    const QImage Rgb = Picture.convertToFormat(QImage::Format_RGB32);
    int Left = Rgb.width(), Right = -1, Top = Rgb.height(), Bottom = -1;
    for (int Y = 0; Y < Rgb.height(); ++Y) {
        const auto* Line = reinterpret_cast<const QRgb*>(Rgb.constScanLine(Y));
        for (int X = 0; X < Rgb.width(); ++X)
            if (qGray(Line[X]) > 40) {
                Left = std::min(Left, X);
                Right = std::max(Right, X);
                Top = std::min(Top, Y);
                Bottom = std::max(Bottom, Y);
            }
    }
    return Right < 0 ? QRect() : QRect(QPoint(Left, Top), QPoint(Right, Bottom));
}

QImage PictureOnScreen(QWidget* Preview) {
    const QImage Shot = Preview->screen()->grabWindow(Preview->winId()).toImage();
    const QRect Lit = LitRect(Shot);
    // The bars run across whole sides: the picture spans the lit columns over the full height, or the lit
    // rows over the full width.
    if (Lit.isEmpty())
        return Shot;
    // A lit area within 2 px of the full width means bars above and below, so rows are cropped.
    // For example, a 640-wide shot lit 639 wide keeps its lit rows; otherwise the lit columns are
    // kept.
    return Lit.width() >= Shot.width() - 2 ? Shot.copy(0, Lit.top(), Shot.width(), Lit.height())
                                           : Shot.copy(Lit.left(), 0, Lit.width(), Shot.height());
}

// The folder is set before the window is shown. The call fails when mkpath, exposure, or
// activation within 10 s fails.
bool ShowActiveWithOutputFolder(TForm1& Form, const QString& OutputFolder) {
    if (!QDir().mkpath(OutputFolder))
        return false;
    Form.EditOutputFolder->setText(OutputFolder);
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form))
        return false;
    Form.activateWindow();
    return WaitUntil([&] { return Form.isActiveWindow(); }, 10000);
}

double PositionSeconds(const TForm1& F) {
    // The position field's text is parsed as it stands; text that is no number gives 0.
    return F.Panel3->text().toDouble();
}

QString CompletedMessage(const QString& Output) {
    return QStringLiteral("Information|Splitting job completed!\n\r") + Output;
}

// The key goes to the focused widget, so it lands where a person's key press would.
void PressKey(QWidget* Form, int Key, Qt::KeyboardModifiers Modifiers) {
    QWidget* Focus = QApplication::focusWidget();
    QTest::keyClick(Focus ? Focus : Form, Qt::Key(Key), Modifiers);
}

void ClickWidget(QWidget* Widget) {
    QTest::mouseClick(Widget, Qt::LeftButton, {}, Widget->rect().center());
}
