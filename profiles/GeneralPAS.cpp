// General helpers of the job assembly.
#include "profiles/GeneralPAS.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name is taken when anything is there, a dangling link included: writing would follow the link.
bool NameTaken(const QString& Path) {
    const QFileInfo Info(Path);
    return Info.exists() || Info.isSymLink();
}

} // namespace

// lastIndexOf gives -1 when there is no slash, so NameStart is 0. A point counts only inside the
// file name, so "a.b/clip" with ".mp4" gives "a.b/clip.mp4", while "a/clip.avi" gives
// "a/clip.mp4".
QString ChangeFileExt(const QString& Path, const QString& Extension) {
    const int NameStart = Path.lastIndexOf(u'/') + 1;
    const int Dot = Path.lastIndexOf(u'.');
    return (Dot >= NameStart ? Path.left(Dot) : Path) + Extension;
}

QString MakeUniqueFileName(const QString& Path, const QString& Extension) {
    const QString Base = ChangeFileExt(Path, QString());
    QString Candidate = Base + Extension;
    // Each try builds on Base, so suffixes never pile up: with "clip.mp4" and "clip-1.mp4" taken,
    // the result is "clip-2.mp4".
    for (qint64 N = 1; NameTaken(Candidate); ++N)
        Candidate = Base + QLatin1Char('-') + QString::number(N) + Extension;
    return Candidate;
}

QString ClaimUniqueFileName(const QString& Path, const QString& Extension, int& Error) {
    const QString Base = ChangeFileExt(Path, QString());
    QString Candidate = Base + Extension;
    for (qint64 N = 1;; ++N) {
        // O_CREAT with O_EXCL makes the existence test and the creation one step, and O_NOFOLLOW
        // refuses a link at the name. The empty file left behind is the claim.
        const int Handle = ::open(QFile::encodeName(Candidate).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Handle >= 0) {
            ::close(Handle);
            Error = 0;
            return Candidate;
        }
        // Only EEXIST moves on to the next number; any other failure, such as a missing folder,
        // ends the search with an empty result.
        if (errno != EEXIST) {
            Error = errno;
            return QString();
        }
        Candidate = Base + QLatin1Char('-') + QString::number(N) + Extension;
    }
}

void ReleaseClaimedFileName(const QString& Path) {
    const QByteArray Name = QFile::encodeName(Path);
    struct stat Info;
    // lstat examines the name itself, not a link's target, and a file that has received data is
    // kept.
    if (lstat(Name.constData(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size == 0)
        ::unlink(Name.constData());
}

QString FloatToStr(double Value) {
    return QString::number(Value, 'g', 15);
}

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}
