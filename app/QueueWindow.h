// The batch queue: many files, each with the segments, format and output chosen when it was added, run one
// after the other by the split tool with overall progress; a failed job is marked with its message and
// the queue goes on. The queue is stored beside the settings after every change.
#pragma once

#include "app/QueueJobs.h"

#include <QDialog>
#include <QTemporaryDir>

#include <functional>
#include <optional>

class QLabel;
class QProcess;
class QProgressBar;
class QPushButton;
class QTreeWidget;

class TQueueWindow : public QDialog {
    Q_OBJECT
public:
    // The queue stored at StorePath, loaded at once.
    explicit TQueueWindow(const QString& StorePath, QWidget* Parent = nullptr);
    ~TQueueWindow() override;

    // The choices a new job takes (format, output, segments or rule, join), given by the main window.
    std::function<TQueueJob()> CurrentChoices;
    // The split tool that runs the jobs (beside the program unless set).
    QString ToolPath;

    // Adds a job for each file (a folder adds the files in it) with the current choices.
    void AddFiles(const QStringList& Paths);
    // Adds Job as it is.
    void AddJob(const TQueueJob& Job);
    // "Apply to all", "Current Segments": the current segments or rule, and the join choice, on every
    // waiting job.
    void ApplyToAll();
    // "Apply to all", "Split Rule...": Rule on every waiting job instead of its segments, each file's
    // segments found when its job runs.
    void ApplyRuleToAll(const TAutoRule& Rule);
    // "Run Queue": runs the waiting jobs one after the other.
    void RunQueue();
    // "Stop": stops the running job (it is marked as stopped) and the queue after it.
    void StopQueue();
    // True while a job runs.
    bool Running() const;
    const QVector<TQueueJob>& Jobs() const { return Items; }

    QTreeWidget* View = nullptr;
    QPushButton* ButtonAdd = nullptr;    // "Add Video File"
    QPushButton* ButtonApply = nullptr;  // "Apply to all", with "Current Segments" and "Split Rule..."
    QPushButton* ButtonRemove = nullptr; // "Remove"
    QPushButton* ButtonRun = nullptr;    // "Run Queue"
    QPushButton* ButtonStop = nullptr;   // "Stop"
    QProgressBar* Overall = nullptr;
    QLabel* Status = nullptr;

signals:
    // The queue ran to its end (or was stopped).
    void QueueEnded();

protected:
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void StartNext();
    void ReadToolOutput();
    void JobEnded(int ExitCode);
    void Show();
    void Store();

    QString StorePath;
    QVector<TQueueJob> Items;
    QProcess* Tool = nullptr;
    std::optional<QTemporaryDir> Work; // the jobs' segment lists, made when a job first needs one
    int Current = -1;                  // the running job
    double CurrentFraction = 0;        // how far it is
    QString LastMessage;               // the running job's last message from the tool
    QStringList LastOutputs;           // and its outputs
    QStringList LastWarnings;          // and what its written segments lack
    bool StopAsked = false;
};
