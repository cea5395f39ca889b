// The detailed lists by option name: read from the window's choices, applied to the tool's.
#include "app/split/OutputDetails.h"

#include "profiles/FillVideoAudioComboPAS.h"

// Both functions below walk this table in this order, so the codecs are selected before their
// bitrates and rates. Each entry's member pointer picks its list out of any TOutputChoices.
const TOutputDetail OutputDetails[8] = {
    {"video-codec", &TOutputChoices::ComboVideoCodec, "An entry of the format's video codec list."},
    {"video-bitrate", &TOutputChoices::ComboVideoBitrate,
     "An entry of the format's video bitrate list, instead of the quality step's."},
    {"video-size", &TOutputChoices::ComboVideoSize, "An entry of the format's video size list."},
    {"frame-rate", &TOutputChoices::ComboVideoFramerate, "An entry of the format's frame rate list."},
    {"audio-codec", &TOutputChoices::ComboAudioCodec, "An entry of the format's audio codec list."},
    {"audio-bitrate", &TOutputChoices::ComboaudioBitrate,
     "An entry of the format's audio bitrate list, instead of the quality step's."},
    {"sample-rate", &TOutputChoices::ComboSamplingRate, "An entry of the format's sample rate list."},
    {"channels", &TOutputChoices::ComboAudioChannels, "An entry of the format's audio channels list."},
};

TOutputDetailTexts SelectedDetails(const TOutputChoices& Choices) {
    TOutputDetailTexts Texts;
    for (const TOutputDetail& Detail : OutputDetails) {
        const TChoiceList& List = Choices.*Detail.List;
        // Only a list that has entries and a selected one (ItemIndex not -1) is reported, so an
        // empty list leaves its option out of the map.
        if (!List.Items.isEmpty() && List.ItemIndex >= 0)
            Texts.insert(QLatin1String(Detail.Option), List.Text());
    }
    return Texts;
}

std::optional<QString> SelectDetails(TOutputChoices& Choices, const TOutputDetailTexts& Texts) {
    for (const TOutputDetail& Detail : OutputDetails) {
        const auto Chosen = Texts.constFind(QLatin1String(Detail.Option));
        // A list with no chosen text keeps the entry the format and quality step gave it.
        if (Chosen == Texts.constEnd())
            continue;
        TChoiceList& List = Choices.*Detail.List;
        // The text must match an entry exactly as the list holds it. The first unmatched option
        // returns its reason at once; the lists selected before it stay changed in Choices.
        const int Entry = List.Items.indexOf(*Chosen);
        if (Entry < 0)
            return QStringLiteral("--%1 takes one of \"%2\" for this format, not \"%3\".")
                .arg(QLatin1String(Detail.Option), List.Items.join(QStringLiteral("\", \"")), *Chosen);
        List.Select(Entry);
        // A new video size is also passed to ComboVideoSizeChange with the whole choices, the same
        // call the size list's change goes through.
        if (Detail.List == &TOutputChoices::ComboVideoSize)
            ComboVideoSizeChange(Choices, List);
    }
    return std::nullopt;
}
