// General helpers of the job assembly.
#include "profiles/GeneralPAS.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// A name is taken when anything is there, a dangling link included: writing would follow the link.
bool NameTaken(const QString& Path) {
    const QFileInfo Info(Path);
    return Info.exists() || Info.isSymLink();
}

} // namespace

QString ChangeFileExt(const QString& Path, const QString& Extension) {
    const int NameStart = Path.lastIndexOf(u'/') + 1;
    const int Dot = Path.lastIndexOf(u'.');
    return (Dot >= NameStart ? Path.left(Dot) : Path) + Extension;
}

QString MakeUniqueFileName(const QString& Path, const QString& Extension) {
    const QString Base = ChangeFileExt(Path, QString());
    QString Candidate = Base + Extension;
    for (qint64 N = 1; NameTaken(Candidate); ++N)
        Candidate = Base + QLatin1Char('-') + QString::number(N) + Extension;
    return Candidate;
}

QString FloatToStr(double Value) {
    return QString::number(Value, 'g', 15);
}

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}
