// The split job the window makes for one catalogue format, shared by the engine's catalogue tests.
#pragma once

#include "EngineTestSupport.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/isAudioPas.h"
#include "tests/fixtures/MediaFixtures.h"

#include <memory>

// The job for catalogue row Row with the format's preselected choices: the 640x480 25 fps AVI fixture cut
// from 1.00 to EndText into Folder.
inline TSplitJob CatalogueSplitJob(const Quality& Row, const QString& Folder, const QString& EndText) {
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Row.Name));
    ComboOutputFormatChange(Choices);
    TSplitJob Job;
    FillSplitJobChoices(Job, Choices);
    Job.InputFileName = TMediaFixtures::Avi();
    Job.OutputFolder = Folder;
    Job.StartText = "1.00";
    Job.EndText = EndText;
    Job.SourceSize = "640x480";
    Job.SourceFrameRate = "25";
    Job.SourceAspect = "1.3333";
    Job.SourceDurationSeconds = "4";
    return Job;
}

// A catalogue format's output as the engine creates it: the job's output record and path, and a task with
// the fixture opened and the output file and streams created from the record.
struct TCatalogueOutput {
    TOutputOptions Options;
    QString Path;
    std::unique_ptr<TCustomFFmpeg> Task; // null, with the failure recorded, when a step failed
};

inline TCatalogueOutput OpenCatalogueOutput(const Quality& Row, const TSplitJob& Job) {
    TCatalogueOutput Result;
    InitOutputOptions(Result.Options);
    if (!BuildSplitOutputOptions(Job, Result.Options)) {
        ADD_FAILURE() << "the job builds no output record";
        return Result;
    }
    Result.Path = SplitOutputPath(Job, OutputExtension(Row.Container));
    auto Task = NewTask();
    TInputOptions Input;
    InitInputOptions(Input);
    try {
        Task->ApplyInputOptions(Input);
        if (!Task->OpenInput(Job.InputFileName)) {
            ADD_FAILURE() << Task->ErrorMessage().toStdString();
            return Result;
        }
        Task->ApplyOutputOptions(Result.Options);
        if (Task->OpenOutput(Result.Path, Result.Options.Join) != 1) {
            ADD_FAILURE() << Task->ErrorMessage().toStdString();
            return Result;
        }
        Task->ApplyOptionString(Result.Options.ExtOptions, TCustomFFmpeg::opNewStreams);
    } catch (const std::exception& E) {
        ADD_FAILURE() << E.what();
        return Result;
    }
    Result.Task = std::move(Task);
    return Result;
}
