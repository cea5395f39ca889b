// The window's modal information message.
#include "app/InfoMessagePAS.h"

#include <QMessageBox>

void InfoMessage(QWidget* Parent, const QString& Text) {
    QMessageBox Box(QMessageBox::Information, QStringLiteral("Information"), Text, QMessageBox::Ok, Parent);
    // Plain text keeps file names and probe errors that contain markup characters from being read
    // as rich text.
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}
