// The one style sheet that gives every window of the program the same look.
#include "app/SkinPAS.h"

#include <QApplication>
#include <QFile>

// The resource lives in a static library: register it explicitly before first use.
static void InitSkinResource() {
    Q_INIT_RESOURCE(Skin);
}

QString SkinStyleSheet() {
    InitSkinResource();
    QFile File(QStringLiteral(":/skin/Skin.qss"));
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(File.readAll());
}

void ApplySkin(QApplication& App) {
    App.setStyleSheet(SkinStyleSheet());
}
