// The window's modal information message.
#pragma once

#include <QString>

class QWidget;

// Shows Text in a modal message box captioned "Information" with the information icon and an OK
// button, and returns when the user has closed it.
void InfoMessage(QWidget* Parent, const QString& Text);
