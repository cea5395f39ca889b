// A recording stand-in for the engine's host interface and for the caller of a split job.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

#include <QStringList>

#include <optional>
#include <stdexcept>

// Records every operation in order ("Stop(1)", "AddTask(<name>)", ...) and keeps copies of the records.
class TFakeEngineHost : public IFFmpegEngineHost {
public:
    // LibrariesLoaded reports Loaded; LoadLibraries replaces it with LoadResult, so Loaded false
    // with LoadResult true gives a load that succeeds once.
    bool Loaded = true;
    bool LoadResult = true;
    // The task index AddTask hands back; a negative value is how an engine refusal is staged, and
    // other values reappear in the SetOutputFile and RemoveTask records.
    int AddTaskResult = 0;
    bool SetOutputResult = true;
    // StartTask records itself before throwing, so the record shows the call even when it fails.
    bool StartThrows = false;

    QStringList Calls;
    // Input and Output stay empty until a call passes non-null options; each later call replaces
    // the copy.
    std::optional<TInputOptions> Input;
    std::optional<TOutputOptions> Output;
    // Kept apart from Output, since the path reaches SetOutputFile as its own argument.
    QString OutputFileName;

    bool LibrariesLoaded() const override { return Loaded; }
    bool LoadLibraries(const QString& Folder) override {
        Calls << "LoadLibraries(" + Folder + ")";
        Loaded = LoadResult;
        return LoadResult;
    }
    QString LastErrorMessage() const override { return QString(); }
    int AddTask(const QString& FileName, const TInputOptions* Options) override {
        Calls << "AddTask(" + FileName + ")";
        if (Options)
            Input = *Options;
        return AddTaskResult;
    }
    bool SetOutputFile(int TaskIndex, const QString& FileName, const TOutputOptions* Options) override {
        Calls << QString("SetOutputFile(%1)").arg(TaskIndex);
        OutputFileName = FileName;
        if (Options)
            Output = *Options;
        return SetOutputResult;
    }
    void StartTask(int MaxConcurrent) override {
        Calls << QString("StartTask(%1)").arg(MaxConcurrent);
        if (StartThrows)
            throw std::runtime_error("Cannot StartTask while working.");
    }
    // Wait is written as 1 or 0 so records compare as plain strings such as "Stop(1)".
    void Stop(bool Wait) override { Calls << QString("Stop(%1)").arg(Wait ? 1 : 0); }
    void Pause() override { Calls << "Pause"; }
    void Resume() override { Calls << "Resume"; }
    void ClearTasks() override { Calls << "ClearTasks"; }
    void RemoveTask(int TaskIndex) override { Calls << QString("RemoveTask(%1)").arg(TaskIndex); }
};

// Records the notifications and messages of a job in order.
class TFakeJobCaller : public TSplitJobCaller {
public:
    // Messages are prefixed with "Info:" so their full text can be matched in order with the
    // notifications.
    QStringList Events;

    void JobRunning() override { Events << "JobRunning"; }
    void JobIdle() override { Events << "JobIdle"; }
    void ShowInformation(const QString& Text) override { Events << "Info:" + Text; }
    void BrowseOutputFolder() override { Events << "Browse"; }
};
