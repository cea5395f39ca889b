// The split request's choice fields taken from the output choice lists.
#include "profiles/SplitJob.h"

// Copies each list's selected text, so an unselected list gives an empty field; the container
// comes from the format state set at the last format change.
void FillSplitJobChoices(TSplitJob& Job, const TOutputChoices& Choices) {
    Job.OutputFormatName = Choices.ComboOutputFormat.Text();
    Job.Container = Choices.CurrentContainer;
    Job.VideoCodecText = Choices.ComboVideoCodec.Text();
    Job.VideoBitrateText = Choices.ComboVideoBitrate.Text();
    Job.VideoSizeText = Choices.ComboVideoSize.Text();
    Job.FrameRateText = Choices.ComboVideoFramerate.Text();
    // Entry 0 is no letterbox; any later entry turns it on, and nothing selected (-1) leaves it
    // off.
    Job.LetterBox = Choices.ComboLetterBox.ItemIndex >= 1;
    Job.VideoPresetText = Choices.ComboVideoPreset.Text();
    Job.AudioCodecText = Choices.ComboAudioCodec.Text();
    Job.AudioBitrateText = Choices.ComboaudioBitrate.Text();
    Job.SampleRateText = Choices.ComboSamplingRate.Text();
    Job.ChannelsText = Choices.ComboAudioChannels.Text();
}
