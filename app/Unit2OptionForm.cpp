// The preferences window and the reading and writing of the stored settings.
#include "app/Unit2OptionForm.h"

#include "app/Unit1.h"
#include "profiles/FillVideoAudioComboPAS.h"

#include <QSettings>
#include <optional>

// Fixed size, modeless and on top. Done only hides the window, so the window and its check boxes
// stay alive for SaveSettings.
TForm2::TForm2(QWidget* Parent) : QDialog(Parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(315, 296);
    setModal(false);
    connect(SpeedButton1, &QPushButton::clicked, this, &TForm2::SpeedButton1Click);
}

void TForm2::SpeedButton1Click() {
    hide();
}

namespace {

// Names of the stored values. SaveSettings writes each of them and ApplyStoredValues reads them
// back, so renaming one leaves the old stored value unread.
const QString KeyOutputFolder = QStringLiteral("Output Folder");
const QString KeyOutputFormat = QStringLiteral("ComboOutputFormat");
const QString KeyOverwrite = QStringLiteral("Overwrite");
const QString KeyAddVideo = QStringLiteral("AddVideo");
const QString KeyLetterBox = QStringLiteral("LetterBox");
const QString KeyVideoQuality = QStringLiteral("VideoQuality");
const QString KeyAudioQuality = QStringLiteral("AudioQuality");
const QString KeyTabsheet = QStringLiteral("Tabsheet");
const QString KeyFormTop = QStringLiteral("FormTop");
const QString KeyFormLeft = QStringLiteral("FormLeft");
// The window's size, place and state beside the design's position values (read where they are read).
const QString KeyWindowPlace = QStringLiteral("WindowPlace");

// Reads the integer value Name; nothing when it is missing or is not a 32-bit integer.
std::optional<int> ReadInteger(const QSettings& Key, const QString& Name) {
    // A missing value is nothing, so a first run fails at the first integer and takes the
    // defaults. Text is parsed in base 10 because INI-backed settings return text. "7" gives 7;
    // "7x" or a double-typed value gives nothing.
    if (!Key.contains(Name))
        return std::nullopt;
    const QVariant Value = Key.value(Name);
    if (Value.typeId() == QMetaType::Int)
        return Value.toInt();
    if (Value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool Ok = false;
    const int Result = Value.toString().toInt(&Ok, 10);
    return Ok ? std::optional<int>(Result) : std::nullopt;
}

// Reads the text value Name; a missing value is empty, a value that is not a text is nothing.
std::optional<QString> ReadString(const QSettings& Key, const QString& Name) {
    // Unlike ReadInteger, a missing folder reads as an empty text rather than a failure.
    if (!Key.contains(Name))
        return QString();
    const QVariant Value = Key.value(Name);
    if (Value.typeId() != QMetaType::QString)
        return std::nullopt;
    return Value.toString();
}

// Applies the stored values in their order; false at the first value that cannot be read, with the
// values before it applied.
bool ApplyStoredValues(const QSettings& Key, TForm1& Form1, TForm2& Form2) {
    TOutputChoices& Choices = Form1.Choices;
    // A store that cannot be read or parsed fails before anything is applied.
    if (Key.status() != QSettings::NoError)
        return false;

    const std::optional<QString> Folder = ReadString(Key, KeyOutputFolder);
    if (!Folder)
        return false;
    Form1.EditOutputFolder->setText(*Folder);

    const std::optional<int> Format = ReadInteger(Key, KeyOutputFormat);
    if (!Format)
        return false;
    // A negative stored format falls back to entry 2. Otherwise LastFormatIndex takes the list's
    // ItemIndex after Select, not the stored number.
    if (*Format < 0) {
        Choices.ComboOutputFormat.Select(2);
        Choices.LastFormatIndex = 2;
    } else {
        Choices.ComboOutputFormat.Select(*Format);
        Choices.LastFormatIndex = Choices.ComboOutputFormat.ItemIndex;
    }

    const std::optional<int> Overwrite = ReadInteger(Key, KeyOverwrite);
    if (!Overwrite)
        return false;
    Form2.CheckBoxOverwriteFile->setChecked(*Overwrite != 0);
    const std::optional<int> AddVideo = ReadInteger(Key, KeyAddVideo);
    if (!AddVideo)
        return false;
    Form2.CheckBoxPlayImmediately->setChecked(*AddVideo != 0);

    const std::optional<int> LetterBox = ReadInteger(Key, KeyLetterBox);
    if (!LetterBox)
        return false;
    // Negative values here and below leave the current choice as it is; only presence and integer
    // type are required.
    if (*LetterBox >= 0)
        Choices.ComboLetterBox.Select(*LetterBox);

    const std::optional<int> VideoQuality = ReadInteger(Key, KeyVideoQuality);
    if (!VideoQuality)
        return false;
    if (*VideoQuality >= 0)
        Choices.VideoQualityIndex = *VideoQuality;
    const std::optional<int> AudioQuality = ReadInteger(Key, KeyAudioQuality);
    if (!AudioQuality)
        return false;
    if (*AudioQuality >= 0)
        Choices.AudioQualityIndex = *AudioQuality;

    // The stored format's lists, then the stored quality steps with the bitrates they stand for.
    ComboOutputFormatChange(Choices);
    Choices.ComboVideoQuality.Select(Choices.VideoQualityIndex);
    Choices.ComboAudioQuality.Select(Choices.AudioQualityIndex);
    ComboVideoQualityChange(Choices, Choices.ComboVideoQuality);
    ComboVideoQualityChange(Choices, Choices.ComboAudioQuality);
    Choices.ComboOutputFormat.Select(Choices.LastFormatIndex);

    const std::optional<int> Top = ReadInteger(Key, KeyFormTop);
    if (!Top)
        return false;
    if (*Top >= 0)
        Form1.StoredFormTop = *Top;
    const std::optional<int> Left = ReadInteger(Key, KeyFormLeft);
    if (!Left)
        return false;
    if (*Left >= 0)
        Form1.StoredFormLeft = *Left;
    // Read without a presence check; a missing value passes an empty byte array.
    Form1.RestoreWindowPlace(Key.value(KeyWindowPlace).toByteArray());

    const std::optional<int> Page = ReadInteger(Key, KeyTabsheet);
    if (!Page)
        return false;
    // 1 selects TabSheet1 and any other non-negative value TabSheet2, matching the 1/2 that
    // SaveSettings writes.
    if (*Page >= 0)
        Form1.PageControl1->setCurrentWidget(*Page == 1 ? Form1.TabSheet1 : Form1.TabSheet2);
    return true;
}

// Selects the entry "Normal" of a quality list.
void SelectNormal(TChoiceList& List) {
    List.Select(List.Items.indexOf(QStringLiteral("Normal")));
}

} // namespace

void LoadSettings(TForm1& Form1, TForm2& Form2) {
    bool Applied = false;
    {
        const QSettings Key(QString::fromLatin1(SettingsOrganization),
                            QString::fromLatin1(SettingsApplication));
        Applied = ApplyStoredValues(Key, Form1, Form2);
    }
    // The failure path applies format entry 2 and "Normal" quality, then stores everything, so the
    // next start reads a complete set.
    if (!Applied) {
        TOutputChoices& Choices = Form1.Choices;
        Choices.ComboOutputFormat.Select(2);
        Choices.LastFormatIndex = 2;
        ComboOutputFormatChange(Choices);
        SelectNormal(Choices.ComboVideoQuality);
        SelectNormal(Choices.ComboAudioQuality);
    }
    Form1.ChoicesBinding->Refresh();
    if (!Applied)
        SaveSettings(Form1, Form2);
}

void SaveSettings(TForm1& Form1, TForm2& Form2) {
    const TOutputChoices& Choices = Form1.Choices;
    QSettings Key(QString::fromLatin1(SettingsOrganization), QString::fromLatin1(SettingsApplication));
    Key.setValue(KeyOutputFolder, Form1.EditOutputFolder->text());
    Key.setValue(KeyOutputFormat, Choices.ComboOutputFormat.ItemIndex);
    // Flags are stored as 1/0 and the page as 1/2, the forms ApplyStoredValues reads back.
    Key.setValue(KeyOverwrite, Form2.CheckBoxOverwriteFile->isChecked() ? 1 : 0);
    Key.setValue(KeyAddVideo, Form2.CheckBoxPlayImmediately->isChecked() ? 1 : 0);
    Key.setValue(KeyLetterBox, Choices.ComboLetterBox.ItemIndex);
    Key.setValue(KeyVideoQuality, Choices.ComboVideoQuality.ItemIndex);
    Key.setValue(KeyAudioQuality, Choices.ComboAudioQuality.ItemIndex);
    Key.setValue(KeyTabsheet, Form1.PageControl1->currentWidget() == Form1.TabSheet1 ? 1 : 2);
    Key.setValue(KeyFormTop, Form1.y());
    Key.setValue(KeyFormLeft, Form1.x());
    Key.setValue(KeyWindowPlace, Form1.WindowPlace());
    // A settings file that cannot be written is left as it is; nothing is reported.
    Key.sync();
}
