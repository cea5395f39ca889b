// The "Split..." dialog: a rule for automatic segments (equal parts, every duration, by size, chapters,
// scenes, silence, black) applied to the added file on a worker thread, with progress and Cancel.
#pragma once

#include "app/split/AutoSegments.h"

#include <QDialog>
#include <QVector>
#include <atomic>
#include <memory>
#include <thread>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

class TSplitDialog : public QDialog {
    Q_OBJECT
public:
    // For the file Path, cut as Target says. Without a path the dialog chooses a rule alone (for every
    // file of the queue, each file's segments found when its job runs): "Apply to all" accepts it.
    TSplitDialog(const QString& Path, const TAutoTarget& Target, QWidget* Parent = nullptr);
    ~TSplitDialog() override;

    // The rule as the fields give it; false with the reason in Problem for a value that cannot be read.
    bool ReadRule(TAutoRule& Rule, QString& Problem) const;
    // "Find Segments": starts finding the segments on a worker thread (nothing while it runs). The dialog
    // is accepted when they are found; a failure is shown in it.
    void Start();
    // True while the worker runs.
    bool Running() const { return Worker != nullptr; }
    // The segments found (after the dialog was accepted).
    const QVector<TSplitSegment>& Segments() const { return Found; }
    // The rule chosen (after the dialog was accepted).
    const TAutoRule& Rule() const { return Chosen; }

    QComboBox* ComboRule = nullptr;
    QSpinBox* EditParts = nullptr;
    QLineEdit* EditEvery = nullptr;
    QLineEdit* EditSize = nullptr;
    QDoubleSpinBox* EditSceneThreshold = nullptr;
    QDoubleSpinBox* EditSilenceLevel = nullptr;
    QDoubleSpinBox* EditSilenceLength = nullptr;
    QDoubleSpinBox* EditBlackLength = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* Status = nullptr;
    QPushButton* ButtonFind = nullptr;
    QPushButton* ButtonCancel = nullptr; // cancels a running search, else closes the dialog

protected:
    void reject() override;

private:
    // Shows the value fields of the chosen rule.
    void ShowRuleFields();
    // Polls the worker: its progress, and its end.
    void Poll();
    // Stops a running worker and waits for it.
    void CancelWorker();

    QString Path;
    TAutoTarget Target;
    QFormLayout* Fields = nullptr;
    QTimer* PollTimer = nullptr;
    std::unique_ptr<std::thread> Worker;
    std::atomic<bool> Cancel{false};
    std::atomic<int> PerMille{0};
    std::atomic<bool> Done{false};
    TDetectResult Result = drFailed; // written by the worker before Done
    QString Problem;                 // written by the worker before Done
    QVector<TSplitSegment> Working;  // written by the worker before Done
    QVector<TSplitSegment> Found;
    TAutoRule Chosen;
};
