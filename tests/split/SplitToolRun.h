// Runs the headless split tool as a separate process and collects its exit code and output.
#pragma once

#include <QCoreApplication>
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
