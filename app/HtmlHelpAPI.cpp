// The manual: where it lies, and showing it in the desktop's web browser.
#include "app/HtmlHelpAPI.h"

#include "MakerConfig.h"
#include "app/InfoMessagePAS.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

// When neither file exists, the path beside the program is returned, so the message HtmlHelp shows
// names that path.
QString HelpFilePath(const QString& ProgramFolder) {
    const QDir Program(ProgramFolder);
    const QString Beside = Program.filePath(QString::fromLatin1(HelpFileName));
    if (QFileInfo(Beside).isFile())
        return Beside;
    // cleanPath collapses any "." or ".." steps that the joined folder name brings into the path.
    const QString Installed = QDir::cleanPath(Program.filePath(QString::fromUtf8(InstalledManualFolder) +
                                                               u'/' + QString::fromLatin1(HelpFileName)));
    if (QFileInfo(Installed).isFile())
        return Installed;
    return Beside;
}

bool HtmlHelp(QWidget* Parent, const QString& HelpFile) {
    // The file is checked before the desktop is asked, so a missing manual gets its own message
    // instead of a failed open.
    if (!QFileInfo(HelpFile).isFile()) {
        InfoMessage(Parent,
                    QStringLiteral("The help file cannot be found:\n\r%1\n\rPlease re-install this software.")
                        .arg(QDir::toNativeSeparators(HelpFile)));
        return false;
    }
    // The path is made absolute so the file URL does not depend on the current directory; a false
    // from the desktop means nothing took the file.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(HelpFile).absoluteFilePath()))) {
        InfoMessage(Parent,
                    QStringLiteral("The help file cannot be shown:\n\r%1\n\rNo web browser could be started "
                                   "on this desktop.")
                        .arg(QDir::toNativeSeparators(HelpFile)));
        return false;
    }
    return true;
}
