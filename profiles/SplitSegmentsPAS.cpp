// The job assembly for several segments of one input: their output names, tasks and start.
#include "profiles/SplitSegmentsPAS.h"

#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/GeneralPAS.h"
#include "profiles/isAudioPas.h"

QString ClaimSegmentOutputPath(const TSplitJob& Job, const QString& Extension, int Index,
                               const QStringList& Taken, QString& Problem, bool& Claimed) {
    if (!Job.OverwriteExisting || (Index == 0 && Job.OutputName.isEmpty()))
        return ClaimSplitOutputPath(Job, Extension, Problem, Claimed);
    const QString Name = OutputBaseName(Job);
    TSplitJob Named = Job;
    if (!Job.OutputName.isEmpty()) {
        // A named segment replaces its own name, unless an earlier segment of the run took it.
        if (Taken.contains(ChangeFileExt(Job.OutputFolder + QLatin1Char('/') + Name, Extension)))
            Named.OverwriteExisting = false;
        return ClaimSplitOutputPath(Named, Extension, Problem, Claimed);
    }
    // A replaced name is the job's own name with the segment's number, as the free names are counted.
    const QString Numbered = QLatin1Char('-') + QString::number(Index) + Extension;
    if (Taken.contains(ChangeFileExt(Job.OutputFolder + QLatin1Char('/') + Name, Numbered)))
        Named.OverwriteExisting = false;
    return ClaimSplitOutputPath(Named, Named.OverwriteExisting ? Numbered : Extension, Problem, Claimed);
}

bool FFGoConvertSegments(const TSplitJob& Job, const QVector<TSplitSegment>& Segments,
                         IFFmpegEngineHost& Engine, TSplitJobCaller& Caller, QStringList& OutputPaths) {
    OutputPaths.clear();
    if (Segments.isEmpty() || !CheckBeforeRip(Job, Engine, Caller))
        return false;
    try {
        Engine.Stop(true);
        Engine.ClearTasks();
    } catch (...) {
        return false;
    }
    const QString Extension = OutputExtension(Job.Container);
    Caller.JobRunning();

    QStringList Claims;
    QString Message; // shown when the run does not start; unreadable marks or choices stay silent
    try {
        bool Ready = true;
        for (int Index = 0; Index < Segments.size() && Ready; ++Index) {
            TSplitJob Part = Job;
            Part.StartText = Segments[Index].StartText;
            Part.EndText = Segments[Index].EndText;
            Part.OutputName = Segments[Index].Name;
            bool Claimed = false;
            const QString Path =
                ClaimSegmentOutputPath(Part, Extension, Index, OutputPaths, Message, Claimed);
            if (Path.isEmpty())
                break;
            if (Claimed)
                Claims << Path;
            OutputPaths << Path;
            TInputOptions Input;
            InitInputOptions(Input);
            Input.FileName = Job.InputFileName;
            const int TaskIndex = Engine.AddTask(Job.InputFileName, &Input);
            TOutputOptions Output;
            if (TaskIndex < 0)
                Message = QStringLiteral("This file cannot be splitted!");
            else if (!BuildSplitOutputOptions(Part, Output))
                Ready = false;
            else if (!Engine.SetOutputFile(TaskIndex, Path, &Output))
                Message = QStringLiteral(
                    "This file cannot be splitted!\n\rPlease send the file to Corvinta Software.");
            Ready = Ready && Message.isEmpty();
        }
        if (Ready && Message.isEmpty() && OutputPaths.size() == Segments.size()) {
            Engine.StartTask(1);
            return true;
        }
    } catch (...) {
    }
    // Nothing runs: the tasks go with the work files they opened, then the names claimed for them.
    try {
        Engine.Stop(true);
        Engine.ClearTasks();
    } catch (...) {
    }
    if (!Message.isEmpty())
        Caller.ShowInformation(Message);
    for (const QString& Claim : Claims)
        ReleaseClaimedFileName(Claim);
    OutputPaths.clear();
    Caller.JobIdle();
    return false;
}
