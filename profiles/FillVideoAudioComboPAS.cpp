// The choice lists built from a format's catalogue row, and the handlers that keep them coupled.
#include "profiles/FillVideoAudioComboPAS.h"

#include "profiles/FillOutputFormatPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/isAudioPas.h"

#include <array>

namespace {

// These are marker words inside a spec: "default" ends the text of the entry to preselect, and
// "ONLY" ends the single fixed entry; both are matched case-sensitively.
const QString Default = QStringLiteral("default");
const QString Only = QStringLiteral("ONLY");

// The spec's characters before the first occurrence of Word (the whole spec when Word is absent).
QString TextBefore(const QString& Spec, const QString& Word) {
    const int At = Spec.indexOf(Word);
    return At >= 0 ? Spec.left(At) : Spec;
}

// A single plain value or a "-" list without "ONLY" and without a lone "default" element.
bool IsSingleDefault(const QString& Spec) {
    // True for a spec with no "-" that holds "default", such as "352x288default"; the fillers then
    // look the value up in an existing list instead of building entries from the spec.
    return !Spec.contains(u'-') && Spec.contains(Default);
}

// Index of the last (or first) entry that contains Text; 0 when none does.
int LastContaining(const QStringList& Items, const QString& Text, bool Trim) {
    // The search runs from the end, so the later of several matches wins: "480" is in 720x480 at 2
    // and 480x272 at 10, and gives 10; "320x240" gives 13, "320x240 (VGA)". A value found nowhere
    // silently selects entry 0.
    for (int I = Items.size() - 1; I >= 0; --I)
        if ((Trim ? Items[I].trimmed() : Items[I]).contains(Text))
            return I;
    return 0;
}

// The search runs from the front, so the first entry holding the text wins; a value found nowhere
// also selects entry 0.
int FirstContaining(const QStringList& Items, const QString& Text) {
    for (int I = 0; I < Items.size(); ++I)
        if (Items[I].contains(Text))
            return I;
    return 0;
}

void SetList(TChoiceList& List, const QStringList& Items, int Selected) {
    List.Items = Items;
    List.Select(Selected);
}

// The bitrate ladder as entries: each value with " Kbps", a value equal to the one before it left out.
QStringList LadderEntries(const std::array<QString, 5>& Values) {
    // Only neighbouring repeats are dropped: {"128","128","96","64","64"} gives "128 Kbps", "96
    // Kbps", "64 Kbps", so after a repeat an entry's index differs from its quality step's index.
    QStringList Entries;
    for (int I = 0; I < static_cast<int>(Values.size()); ++I)
        if (I == 0 || Values[I] != Values[I - 1])
            Entries << Values[I] + QStringLiteral(" Kbps");
    return Entries;
}

void FillVideoCodec(TChoiceList& List, const QString& Spec) {
    // A spec without "-" is taken whole as the only entry; "ONLY" is looked for only in "-" specs.
    if (!Spec.contains(u'-')) {
        SetList(List, {Spec}, 0);
    } else if (Spec.contains(Only)) {
        SetList(List, {TextBefore(Spec, Only)}, 0);
    } else {
        const TSpecElements Elements = ReadSpecElements(Spec);
        SetList(List, Elements.Entries, Elements.Preselected);
    }
}

void FillVideoSize(TChoiceList& List, const QString& Spec) {
    if (Spec.isEmpty()) {
        SetList(List, StandardVideoSizes(), 0);
    } else if (IsSingleDefault(Spec)) {
        SetList(List, StandardVideoSizes(),
                LastContaining(StandardVideoSizes(), TextBefore(Spec, Default), true));
    } else if (Spec.contains(Only)) {
        SetList(List, {TextBefore(Spec, Only)}, 0);
    } else {
        const TSpecElements Elements = ReadSpecElements(Spec);
        SetList(List, Elements.Entries, Elements.Preselected);
    }
}

// A bitrate list: the ladder with the entry the spec names, or one fixed entry for an "ONLY" spec.
// Any other spec leaves the ladder with nothing selected.
void FillBitrate(TChoiceList& List, const std::array<QString, 5>& Ladder, const QString& Spec) {
    if (Ladder[0].isEmpty() && Spec.isEmpty()) {
        List.Clear(); // a lossless sound codec takes no bitrate
        return;
    }
    const QStringList Entries = LadderEntries(Ladder);
    // For example, a ladder {"1000","768","512","384","256"} with the spec "512default" selects
    // entry 2, "512 Kbps".
    if (IsSingleDefault(Spec)) {
        SetList(List, Entries, FirstContaining(Entries, TextBefore(Spec, Default)));
    } else if (Spec.contains(Only)) {
        QString Entry = TextBefore(Spec, Only);
        // An ONLY value written as "64" becomes "64 Kbps", which keeps the number before the first
        // blank that SetAudio and SetVideoBitrate read.
        if (!Entry.contains(QLatin1String("Kbps")))
            Entry += QStringLiteral(" Kbps");
        SetList(List, {Entry}, 0);
    } else {
        // An empty spec with a ladder also ends here: the entries are offered, none is chosen, and
        // CheckBitrates refuses the job until one is picked.
        SetList(List, Entries, -1);
    }
}

void FillVideoBitrate(TChoiceList& List, const Quality& Row) {
    if (HasConstantQuality(Row)) {
        // One constant-quality entry per quality step, so that the steps and the entries keep one index;
        // the bitrates follow for a cut of a known rate.
        QStringList Entries;
        // With five values such as 18, 20, 23, 26 and 30, the entries "CRF 18" to "CRF 30" sit at
        // 0 to 4 ahead of the ladder, so the selection of 2 matches "Normal", the step the quality
        // lists start on.
        for (const QString& Value : Row.QualityValues)
            Entries << ConstantQualityPrefix() + Value;
        Entries << LadderEntries(Row.VideoBitrates);
        SetList(List, Entries, 2);
    } else if (Row.VideoBitrateSpec.isEmpty())
        SetList(List, StandardVideoBitrates(), 0);
    else
        FillBitrate(List, Row.VideoBitrates, Row.VideoBitrateSpec);
}

// Frame-rate and sample-rate lists share one reading. A "-" list or a plain value offers only its final
// element, selected only when the element rule marks entry 0.
void FillRateList(TChoiceList& List, const QString& Spec, const QStringList& Standard, const QString& Unit,
                  const QString& UnitTest, bool UnitOnOnly) {
    if (Spec.isEmpty()) {
        SetList(List, Standard, 0);
    } else if (IsSingleDefault(Spec)) {
        // No trimming is done here: "25.0" matches "25.0 fps" at 3, and "22050" matches "22050 Hz"
        // at 5.
        SetList(List, Standard, LastContaining(Standard, TextBefore(Spec, Default), false));
    } else if (Spec.contains(Only)) {
        QString Entry = TextBefore(Spec, Only);
        // Only frame-rate ONLY values get the unit. A sample-rate ONLY value stays as written, so
        // it must contain a blank, as "44100 Hz" does, for SetAudio to read the number before it.
        if (UnitOnOnly && !Entry.contains(UnitTest))
            Entry += Unit;
        SetList(List, {Entry}, 0);
    } else {
        // "22050-44100default" offers only "44100 Hz" and selects it, because a mark on the last
        // element makes Preselected 0; "8000-22050-44100default" gives 1, which leaves "44100 Hz"
        // unselected.
        QString Final = Spec.mid(Spec.lastIndexOf(u'-') + 1);
        Final = TextBefore(Final, Default);
        if (!Final.contains(UnitTest))
            Final += Unit;
        SetList(List, {Final}, ReadSpecElements(Spec).Preselected == 0 ? 0 : -1);
    }
}

void FillAudioCodec(TChoiceList& List, const QString& Spec) {
    if (!Spec.contains(u'-')) {
        SetList(List, {Spec}, 0);
    } else {
        const TSpecElements Elements = ReadSpecElements(Spec);
        SetList(List, Elements.Entries, Elements.Preselected);
    }
}

void FillChannels(TChoiceList& List, const QString& Container) {
    // This matches SetAudio, which forces one channel for these three containers whatever the list
    // says.
    if (Container == QLatin1String("3GP") || Container == QLatin1String("3G2") ||
        Container == QLatin1String("AMR"))
        SetList(List, {QStringLiteral("Mono")}, 0);
    else
        SetList(List, {QStringLiteral("Stereo"), QStringLiteral("Mono")}, 0);
}

void FillVideoPreset(TChoiceList& List, const Quality& Row) {
    // Only constant-quality formats offer presets; SetConstantQuality later refuses a preset that
    // is not among these same entries.
    if (!HasConstantQuality(Row)) {
        List.Clear();
        return;
    }
    const TSpecElements Elements = ReadSpecElements(Row.PresetSpec);
    SetList(List, Elements.Entries, Elements.Preselected);
}

} // namespace

const QString& ConstantQualityPrefix() {
    // The trailing blank belongs to the prefix: SetConstantQuality recognises an entry by the
    // trimmed prefix and reads what follows all four characters, so "CRF 23" gives 23.
    static const QString Prefix = QStringLiteral("CRF ");
    return Prefix;
}

const QStringList& StandardVideoSizes() {
    static const QStringList List = {
        "Original Size", "720x576",        "720x480", "704x576 (4CIF)", "640x480",       "640x352",
        "624x352",       "480x576",        "480x480", "480x360",        "480x272",       "352x288 (CIF)",
        "352x240",       "320x240 (VGA)",  "320x200", "240x180",        "220x176",       "208x176",
        "192x144",       "176x144 (QCIF)", "176x120", "160x120 (QVGA)", "128x96 (SQCIF)"};
    return List;
}

const QStringList& StandardVideoBitrates() {
    static const QStringList List = {"192 Kbps",  "200 Kbps",  "256 Kbps",  "384 Kbps",  "512 Kbps",
                                     "640 Kbps",  "768 Kbps",  "1000 Kbps", "1200 Kbps", "1500 Kbps",
                                     "1600 Kbps", "2000 Kbps", "2500 Kbps"};
    return List;
}

const QStringList& StandardFrameRates() {
    // "Auto" at 0 is the empty-spec choice and takes the source's rate; the job turns "23.975 fps"
    // into 24000/1001 and "14.985 fps" into 15000/1001.
    static const QStringList List = {"Auto",       "30.0 fps", "29.97 fps", "25.0 fps",
                                     "23.975 fps", "15.0 fps", "14.985 fps"};
    return List;
}

const QStringList& StandardSampleRates() {
    static const QStringList List = {"96000 Hz", "54000 Hz", "48000 Hz", "44100 Hz",
                                     "32000 Hz", "22050 Hz", "16000 Hz", "8000 Hz"};
    return List;
}

const QStringList& QualitySteps() {
    // There are five steps, one for each slot of a row's bitrate ladder; index 2, "Normal", is
    // where both quality lists start.
    static const QStringList List = {"Highest", "Higher", "Normal", "Lower", "Lowest"};
    return List;
}

const QStringList& LetterBoxEntries() {
    static const QStringList List = {"None", "Add LetterBox"};
    return List;
}

TSpecElements ReadSpecElements(const QString& Spec) {
    TSpecElements Result;
    const QStringList Elements = Spec.split(u'-');
    const int Last = Elements.size() - 1;
    for (int I = 0; I <= Last; ++I) {
        const QString& Element = Elements[I];
        Result.Entries << TextBefore(Element, Default);
        // A mark on the last element selects the one before it: "a-bdefault" and "adefault-b" both
        // give 0, and "a-b-cdefault" gives 1. When several elements carry the mark, the last one
        // wins, and a single marked element gives -1.
        if (Element.contains(Default))
            Result.Preselected = I < Last ? I : Last - 1;
    }
    return Result;
}

void FillVideoAudioCombo(TOutputChoices& Choices) {
    Choices.ComboVideoCodec.Clear();
    Choices.ComboVideoBitrate.Clear();
    Choices.ComboVideoSize.Clear();
    Choices.ComboVideoFramerate.Clear();
    Choices.ComboVideoSize1.Clear();
    Choices.ComboVideoPreset.Clear();

    const QString Line = Choices.ComboOutputFormat.Text();
    // The row is looked up twice: the trimmed line only updates CurrentContainer, which otherwise
    // keeps the previous format's value, and the untrimmed line fills the lists.
    if (const Quality* Trimmed = FindQualityRow(Line.trimmed()))
        Choices.CurrentContainer = Trimmed->Container;

    // A line that finds no row leaves the lists that need one empty rather than stale.
    const Quality* Row = FindQualityRow(Line);
    if (Row && !IsAudio(Choices.CurrentContainer)) {
        FillVideoCodec(Choices.ComboVideoCodec, Row->VideoCodecSpec);
        FillVideoSize(Choices.ComboVideoSize, Row->VideoSizeSpec);
        // The second size list starts out as the first; ComboVideoSizeChange keeps their
        // selections on one index afterwards.
        Choices.ComboVideoSize1 = Choices.ComboVideoSize;
        FillVideoBitrate(Choices.ComboVideoBitrate, *Row);
        FillVideoPreset(Choices.ComboVideoPreset, *Row);
        FillRateList(Choices.ComboVideoFramerate, Row->FrameRateSpec, StandardFrameRates(),
                     QStringLiteral(" fps"), QStringLiteral("fps"), true);
    }

    Choices.ComboAudioCodec.Clear();
    Choices.ComboaudioBitrate.Clear();
    Choices.ComboSamplingRate.Clear();
    if (Row) {
        FillAudioCodec(Choices.ComboAudioCodec, Row->AudioCodecSpec);
        FillBitrate(Choices.ComboaudioBitrate, Row->AudioBitrates, Row->AudioBitrateSpec);
        FillRateList(Choices.ComboSamplingRate, Row->SampleRateSpec, StandardSampleRates(),
                     QStringLiteral(" Hz"), QStringLiteral(" Hz"), false);
    }
    SetList(Choices.ComboVideoQuality, QualitySteps(), 2);
    SetList(Choices.ComboAudioQuality, QualitySteps(), 2);
    FillChannels(Choices.ComboAudioChannels, Choices.CurrentContainer);

    Choices.LastFormatIndex = Choices.ComboOutputFormat.ItemIndex;
}

void ComboOutputFormatChange(TOutputChoices& Choices) {
    TChoiceList& Format = Choices.ComboOutputFormat;
    // A heading or spacer is never kept: the previous format is selected again and no list is
    // rebuilt.
    if (Format.ItemIndex < 0 || !IsOutputFormatLine(Format.Text())) {
        Format.Select(Choices.LastFormatIndex);
        return;
    }
    Choices.FormatDropDownCount = 25;
    FillVideoAudioCombo(Choices);
    // The refill set both steps back to Normal, so the remembered steps are put back here; for
    // formats without constant quality, the bitrate lists keep their spec's selection instead of
    // following the step.
    Choices.ComboVideoQuality.Select(Choices.VideoQualityIndex);
    Choices.ComboAudioQuality.Select(Choices.AudioQualityIndex);
    // A constant-quality entry stands for each step: the remembered step picks it.
    const Quality* Row = FindQualityRow(Choices.ComboOutputFormat.Text());
    // Constant-quality entries come first, one per step, so the step index selects its CRF entry.
    if (Row && HasConstantQuality(*Row) && Choices.ComboVideoQuality.ItemIndex >= 0)
        Choices.ComboVideoBitrate.Select(Choices.ComboVideoQuality.ItemIndex);
}

void ComboVideoQualityChange(TOutputChoices& Choices, const TChoiceList& Sender) {
    // Which list is the Sender decides the direction: the changed list moves its partner to the
    // same index.
    if (&Sender == &Choices.ComboVideoQuality)
        Choices.ComboVideoBitrate.Select(Choices.ComboVideoQuality.ItemIndex);
    else if (&Sender == &Choices.ComboVideoBitrate)
        Choices.ComboVideoQuality.Select(Choices.ComboVideoBitrate.ItemIndex);
    else if (&Sender == &Choices.ComboaudioBitrate)
        Choices.ComboAudioQuality.Select(Choices.ComboaudioBitrate.ItemIndex);
    else if (&Sender == &Choices.ComboAudioQuality)
        Choices.ComboaudioBitrate.Select(Choices.ComboAudioQuality.ItemIndex);
    Choices.VideoQualityIndex = Choices.ComboVideoQuality.ItemIndex;
    Choices.AudioQualityIndex = Choices.ComboAudioQuality.ItemIndex;
}

void ComboVideoSizeChange(TOutputChoices& Choices, const TChoiceList& Sender) {
    if (&Sender == &Choices.ComboVideoSize)
        Choices.ComboVideoSize1.Select(Choices.ComboVideoSize.ItemIndex);
    else if (&Sender == &Choices.ComboVideoSize1)
        Choices.ComboVideoSize.Select(Choices.ComboVideoSize1.ItemIndex);
}

void FillLetterBoxCombo(TChoiceList& List) {
    SetList(List, LetterBoxEntries(), 0);
}

void InitOutputChoices(TOutputChoices& Choices) {
    FillOutputFormat(Choices);
    ComboOutputFormatChange(Choices);
    FillLetterBoxCombo(Choices.ComboLetterBox);
}
