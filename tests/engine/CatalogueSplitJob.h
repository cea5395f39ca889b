// The split job the window makes for one catalogue format, shared by the engine's catalogue tests.
#pragma once

#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/MagicTablePAS.h"
#include "tests/fixtures/MediaFixtures.h"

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
