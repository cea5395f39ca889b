// The "Split..." dialog: its fields, the worker that finds the segments, its progress and Cancel.
#include "app/SplitDialog.h"

#include "app/split/SplitRules.h"
#include "app/split/SplitTimes.h"
#include "profiles/FFGoConvertPAS.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The rules in the order of the list.
const struct {
    // ShowRuleFields and ReadRule use the combo box index directly as an index into this table.
    // The combo box is filled from the table, so the two orders always match.
    TAutoKind Kind;
    const char* Text;
} RuleEntries[] = {{akParts, "Equal parts"},
                   {akEvery, "Every duration"},
                   {akSize, "By size"},
                   {akChapters, "At the chapters"},
                   {akScenes, "At scene changes"},
                   {akSilence, "Between silences"},
                   {akBlack, "Between black stretches"}};

// setRange comes before setValue so the value is not clamped to the spin box's default range of 0
// to 99.99. Without that, -60 dB would become 0.
QDoubleSpinBox* DecimalField(QWidget* Parent, const char* Name, double Min, double Max, double Value,
                             int Decimals, const char* Suffix) {
    auto* Field = new QDoubleSpinBox(Parent);
    Field->setObjectName(QString::fromLatin1(Name));
    Field->setRange(Min, Max);
    Field->setDecimals(Decimals);
    Field->setValue(Value);
    Field->setSuffix(QString::fromLatin1(Suffix));
    return Field;
}

} // namespace

// An empty Path puts the dialog in rule-alone mode: the button says "Apply to all" and Start
// accepts without searching. The detection fields start at the values of a default
// TDetectSettings.
TSplitDialog::TSplitDialog(const QString& Path, const TAutoTarget& Target, QWidget* Parent)
    : QDialog(Parent), Path(Path), Target(Target) {
    setObjectName(QStringLiteral("SplitDialog"));
    setWindowTitle(QStringLiteral("Split"));
    const TDetectSettings Defaults;
    ComboRule = new QComboBox(this);
    ComboRule->setObjectName(QStringLiteral("ComboSplitRule"));
    for (const auto& Entry : RuleEntries)
        ComboRule->addItem(QString::fromLatin1(Entry.Text));
    EditParts = new QSpinBox(this);
    EditParts->setObjectName(QStringLiteral("EditSplitParts"));
    EditParts->setRange(2, MaxToolSegments);
    EditParts->setValue(4);
    EditEvery = new QLineEdit(QStringLiteral("15:00"), this);
    EditEvery->setObjectName(QStringLiteral("EditSplitEvery"));
    EditEvery->setToolTip(QStringLiteral("Seconds, m:ss or h:mm:ss"));
    EditSize = new QLineEdit(QStringLiteral("700M"), this);
    EditSize->setObjectName(QStringLiteral("EditSplitSize"));
    EditSize->setToolTip(QStringLiteral("Bytes with K, M or G (binary multiples): 700M, 2G"));
    EditSceneThreshold =
        DecimalField(this, "EditSceneThreshold", 0.1, 100.0, Defaults.SceneThreshold, 1, " %");
    EditSilenceLevel = DecimalField(this, "EditSilenceLevel", -100.0, 0.0, Defaults.SilenceLevel, 1, " dB");
    EditSilenceLength =
        DecimalField(this, "EditSilenceLength", 0.05, 3600.0, Defaults.SilenceLength, 2, " s");
    EditBlackLength = DecimalField(this, "EditBlackLength", 0.04, 3600.0, Defaults.BlackLength, 2, " s");
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("SplitProgress"));
    // The bar counts per mille, the same unit the worker writes into PerMille: a fraction of 0.25
    // shows as 250.
    Progress->setRange(0, 1000);
    Progress->setTextVisible(false);
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("SplitStatus"));
    Status->setWordWrap(true);

    Fields = new QFormLayout;
    Fields->addRow(QStringLiteral("Split:"), ComboRule);
    Fields->addRow(QStringLiteral("Parts:"), EditParts);
    Fields->addRow(QStringLiteral("Every:"), EditEvery);
    Fields->addRow(QStringLiteral("Largest part:"), EditSize);
    Fields->addRow(QStringLiteral("Scene threshold:"), EditSceneThreshold);
    Fields->addRow(QStringLiteral("Silence below:"), EditSilenceLevel);
    Fields->addRow(QStringLiteral("Silence at least:"), EditSilenceLength);
    Fields->addRow(QStringLiteral("Black at least:"), EditBlackLength);

    auto* Buttons = new QDialogButtonBox(this);
    const bool RuleAlone = Path.isEmpty();
    ButtonFind =
        Buttons->addButton(RuleAlone ? QStringLiteral("Apply to all") : QStringLiteral("Find Segments"),
                           QDialogButtonBox::AcceptRole);
    ButtonFind->setObjectName(QStringLiteral("ButtonFindSegments"));
    ButtonFind->setDefault(true);
    ButtonCancel = Buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancelSplit"));
    // The button box's accepted signal is not connected, so this button runs only Start. Start
    // closes the dialog itself once the rule is read or the segments are found.
    connect(ButtonFind, &QPushButton::clicked, this, &TSplitDialog::Start);
    // Cancel and Escape both go through the overridden reject, which stops a running search before
    // anything closes.
    connect(ButtonCancel, &QPushButton::clicked, this, &TSplitDialog::reject);

    auto* Layout = new QVBoxLayout(this);
    auto* Intro = new QLabel(
        RuleAlone ? QStringLiteral("Cut every waiting file of the queue by a rule. Each file's segments are "
                                   "found when its job runs.")
                  : QStringLiteral("Fill the segment list of %1 by a rule. The segments can be checked "
                                   "and changed before Start.")
                        .arg(QFileInfo(Path).fileName()),
        this);
    Intro->setWordWrap(true);
    Layout->addWidget(Intro);
    Layout->addLayout(Fields);
    Layout->addWidget(Progress);
    Layout->addWidget(Status);
    Layout->addWidget(Buttons);

    PollTimer = new QTimer(this);
    PollTimer->setInterval(100);
    connect(PollTimer, &QTimer::timeout, this, &TSplitDialog::Poll);
    // The rows shown follow the rule, and the call below hides the rows that the first rule does
    // not use.
    connect(ComboRule, &QComboBox::currentIndexChanged, this, &TSplitDialog::ShowRuleFields);
    ShowRuleFields();
    setMinimumWidth(420);
}

// The worker must be joined before the members it writes are destroyed. Destroying a std::thread
// that is still joinable would call std::terminate.
TSplitDialog::~TSplitDialog() {
    CancelWorker();
}

void TSplitDialog::ShowRuleFields() {
    // currentIndex is -1 when the combo box has no current item, and max clamps that to the first
    // rule.
    const TAutoKind Kind = RuleEntries[std::max(ComboRule->currentIndex(), 0)].Kind;
    const std::pair<QWidget*, bool> Shown[] = {{EditParts, Kind == akParts},
                                               {EditEvery, Kind == akEvery},
                                               {EditSize, Kind == akSize},
                                               {EditSceneThreshold, Kind == akScenes},
                                               {EditSilenceLevel, Kind == akSilence},
                                               {EditSilenceLength, Kind == akSilence},
                                               {EditBlackLength, Kind == akBlack}};
    // setRowVisible hides the label together with its field.
    for (const auto& [Field, Visible] : Shown)
        Fields->setRowVisible(Field, Visible);
    Status->clear();
    adjustSize();
}

// Kind and Parts are always read. "Every" is checked only for its own rule, and 1'000'000 is the 1
// s minimum of the message. "Largest part" is also checked only for its own rule, with 64 * 1024 =
// 65536 bytes as the 64K minimum. The detection values are copied whatever rule is chosen.
bool TSplitDialog::ReadRule(TAutoRule& Rule, QString& Why) const {
    Rule = TAutoRule();
    Rule.Kind = RuleEntries[std::max(ComboRule->currentIndex(), 0)].Kind;
    Rule.Parts = EditParts->value();
    if (Rule.Kind == akEvery) {
        const std::optional<QString> Mark = ToolTimeMark(EditEvery->text());
        int64_t Every = 0;
        if (!Mark || !ReadMarkTime(*Mark, Every) || Every < 1'000'000) {
            Why = QStringLiteral("\"Every\" takes a time of at least 1 s: seconds, m:ss or h:mm:ss.");
            return false;
        }
        Rule.Every = Every;
    }
    if (Rule.Kind == akSize) {
        const std::optional<int64_t> Size = ReadByteSize(EditSize->text());
        if (!Size || *Size < 64 * 1024) {
            Why = QStringLiteral("\"Largest part\" takes a size of at least 64K such as 700M or 2G.");
            return false;
        }
        Rule.SizeLimit = *Size;
    }
    Rule.Detect.SceneThreshold = EditSceneThreshold->value();
    Rule.Detect.SilenceLevel = EditSilenceLevel->value();
    Rule.Detect.SilenceLength = EditSilenceLength->value();
    Rule.Detect.BlackLength = EditBlackLength->value();
    return true;
}

void TSplitDialog::Start() {
    if (Worker)
        return;
    TAutoRule Rule;
    QString Why;
    if (!ReadRule(Rule, Why)) {
        Status->setText(Why);
        return;
    }
    // Chosen is set before both branches, so Rule() is valid whether the dialog is accepted here
    // or later by Poll.
    Chosen = Rule;
    if (Path.isEmpty()) {
        accept();
        return;
    }
    // A finished search leaves Done true, since Poll does not clear it. Without this reset, the
    // next Poll would take the new search as already over.
    Cancel = false;
    Done = false;
    PerMille = 0;
    Progress->setValue(0);
    Status->setText(QStringLiteral("Finding the segments %1...").arg(AutoRuleText(Rule)));
    ButtonFind->setEnabled(false);
    ComboRule->setEnabled(false);
    // The worker owns copies of everything it reads; it hands its result over before it sets Done.
    Worker = std::make_unique<std::thread>([this, Rule, File = Path, For = Target] {
        QVector<TSplitSegment> Segments;
        QString Reason;
        const TDetectResult Outcome = MakeAutoSegments(
            File, Rule, For, Segments, Reason, [this](double Fraction) { PerMille = int(Fraction * 1000.0); },
            &Cancel);
        // These plain fields are written before the atomic store to Done. Poll reads them only
        // after it sees Done true, so it sees complete values.
        Working = Segments;
        Problem = Reason;
        Result = Outcome;
        Done = true;
    });
    PollTimer->start();
}

void TSplitDialog::Poll() {
    // The bar is updated on every tick, 100 ms apart, even while the worker still runs.
    Progress->setValue(PerMille.load());
    if (!Done.load())
        return;
    PollTimer->stop();
    // Done is set as the lambda's last step. Joining waits only for the thread to return, and the
    // thread must be joined before reset.
    Worker->join();
    Worker.reset();
    ButtonFind->setEnabled(true);
    ComboRule->setEnabled(true);
    // Only a found result closes the dialog. Cancelled and failed results leave it open with the
    // fields enabled again, so the rule can be changed and tried again.
    switch (Result) {
    case drFound:
        Found = Working;
        Status->setText(QStringLiteral("%1 segments found.").arg(Found.size()));
        accept();
        break;
    case drCancelled:
        Progress->setValue(0);
        Status->setText(QStringLiteral("Cancelled."));
        break;
    case drFailed:
        Status->setText(Problem);
        break;
    }
}

// Join blocks the caller until the search reacts to Cancel and returns. Done is cleared because
// the worker may have set it just before stopping.
void TSplitDialog::CancelWorker() {
    if (!Worker)
        return;
    Cancel = true;
    Worker->join();
    Worker.reset();
    PollTimer->stop();
    Done = false;
}

void TSplitDialog::reject() {
    // Cancel stops a running search and leaves the dialog open; otherwise it closes the dialog.
    if (Worker) {
        CancelWorker();
        ButtonFind->setEnabled(true);
        ComboRule->setEnabled(true);
        Progress->setValue(0);
        Status->setText(QStringLiteral("Cancelled."));
        return;
    }
    QDialog::reject();
}
