// Runs the headless split tool as a separate process, collects its exit code and output, and checks its
// files.
#pragma once

#include "media/AVProbe.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

struct TToolRun {
    int ExitCode = -1;
    QStringList Out; // standard output lines
    QString Err;
};

// Runs corvinta-split (next to the test binary) with Arguments and waits for it to end.
inline TToolRun RunTool(const QStringList& Arguments) {
    QProcess Process;
    Process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/corvinta-split"), Arguments);
    TToolRun Run;
    if (!Process.waitForFinished(120000)) {
        ADD_FAILURE() << "the split tool did not end";
        Process.kill();
        Process.waitForFinished();
        return Run;
    }
    Run.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    Run.Out = QString::fromLocal8Bit(Process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    Run.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return Run;
}

// The last standard-output line read as the JSON terminate object.
inline QJsonObject TerminateLine(const TToolRun& Run) {
    if (Run.Out.isEmpty())
        return {};
    QJsonObject Last = QJsonDocument::fromJson(Run.Out.last().toUtf8()).object();
    EXPECT_EQ(Last.value("event").toString(), "terminate") << Run.Out.last().toStdString();
    return Last;
}

// True when the file opens and holds a video stream with a duration.
inline bool Playable(const QString& Path, double* Seconds = nullptr) {
    TAVProbe Probe;
    TFileStreamInfo Info;
    if (!Probe.LoadFile(Path) || !Probe.GetFileStreamInfo(Info) || Probe.VideoStreamCount() < 1)
        return false;
    if (Seconds)
        *Seconds = double(Info.Duration) / 1e6;
    return Info.Duration > 0;
}
