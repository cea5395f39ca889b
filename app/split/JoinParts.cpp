// Joining segments into one file: the work folder, the parts' job, the concat list and the joining job.
#include "app/split/JoinParts.h"

#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/LosslessCutPAS.h"

#include <QFileInfo>
#include <QSaveFile>

QString JoinWorkFolderPattern(const QString& OutputFolder) {
    return OutputFolder + QStringLiteral("/.corvinta-join-XXXXXX");
}

TSplitJob JoinPartsJob(const TSplitJob& Job, const QString& WorkFolder) {
    TSplitJob Parts = Job;
    Parts.OutputFolder = WorkFolder;
    Parts.OutputName = QStringLiteral("part");
    Parts.OverwriteExisting = false;
    return Parts;
}

bool WriteJoinList(const QString& Folder, const QStringList& Parts, QString& ListPath, QString& Problem) {
    // The parts' names are the work folder's own plain names; the list names them relative to itself.
    QByteArray Text = "ffconcat version 1.0\n";
    for (const QString& Part : Parts) {
        const QString Name = QFileInfo(Part).fileName();
        if (Name.contains(u'\'') || Name.contains(u'\\') ||
            QFileInfo(Part).absolutePath() != QFileInfo(Folder).absoluteFilePath()) {
            Problem = QStringLiteral("The part %1 is not in the work folder").arg(Part);
            return false;
        }
        Text += "file '" + Name.toUtf8() + "'\n";
    }
    ListPath = Folder + QStringLiteral("/join.ffconcat");
    QSaveFile File(ListPath);
    if (!File.open(QIODevice::WriteOnly) || File.write(Text) < 0 || !File.commit()) {
        Problem = QStringLiteral("%1: %2").arg(ListPath, File.errorString());
        return false;
    }
    return true;
}

TSplitJob JoinOutputJob(const TSplitJob& Job, const QString& FirstPart, const QString& ListPath) {
    // The choices of a lossless cut of the first part: its container, every stream copied.
    TSplitJob Join = Job;
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    FillSplitJobChoices(Join, Choices);
    Join.InputFileName = FirstPart;
    SetLosslessChoices(Join);
    Join.InputFileName = ListPath;
    Join.StartText = QStringLiteral("0.00");
    Join.EndText = QStringLiteral("0.00");
    if (Join.OutputName.isEmpty())
        Join.OutputName = QFileInfo(Job.InputFileName).completeBaseName();
    return Join;
}
