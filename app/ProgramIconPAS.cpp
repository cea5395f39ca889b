// The program's icon, from the program's resources.
#include "app/ProgramIconPAS.h"

// The resource lives in a static library: register it explicitly before first use.
static void InitIconResource() {
    Q_INIT_RESOURCE(Icons);
}

QIcon ProgramIcon() {
    InitIconResource();
    QIcon Icon;
    for (int Size : {16, 32, 48, 64, 128, 256})
        Icon.addFile(QStringLiteral(":/icons/corvinta-video-splitter-%1.png").arg(Size), QSize(Size, Size));
    return Icon;
}
