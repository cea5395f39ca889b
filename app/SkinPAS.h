// The one style sheet that gives every window of the program the same look.
#pragma once

#include <QString>

class QApplication;

// The skin's style sheet, read from the program's resources.
QString SkinStyleSheet();
// Applies the skin to every window of the application.
void ApplySkin(QApplication& App);
