// The program's icon, from the program's resources.
#pragma once

#include <QIcon>

// The icon of the program in all its drawn sizes (16 to 256 pixels).
QIcon ProgramIcon();
