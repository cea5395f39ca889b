// The binding between the output choice model and the window's combo boxes.
#include "app/OutputChoicesBinding.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <stdexcept>

namespace {

// One row pairs a pointer to a TChoiceList member of TOutputChoices with the object name of its
// combo box. A single table then drives both the lookup by member and the binding.
struct TListName {
    TChoiceList TOutputChoices::*Member;
    const char* Name;
};

// Every list of the model with the object name of its widget.
const TListName ListNames[] = {
    {&TOutputChoices::ComboOutputFormat, "ComboOutputFormat"},
    {&TOutputChoices::ComboVideoQuality, "ComboVideoQuality"},
    {&TOutputChoices::ComboAudioQuality, "ComboAudioQuality"},
    {&TOutputChoices::ComboVideoSize1, "ComboVideoSize1"},
    {&TOutputChoices::ComboLetterBox, "ComboLetterBox"},
    {&TOutputChoices::ComboVideoCodec, "ComboVideoCodec"},
    {&TOutputChoices::ComboAudioCodec, "ComboAudioCodec"},
    {&TOutputChoices::ComboVideoBitrate, "ComboVideoBitrate"},
    {&TOutputChoices::ComboaudioBitrate, "ComboaudioBitrate"},
    {&TOutputChoices::ComboVideoSize, "ComboVideoSize"},
    {&TOutputChoices::ComboSamplingRate, "ComboSamplingRate"},
    {&TOutputChoices::ComboVideoFramerate, "ComboVideoFramerate"},
    {&TOutputChoices::ComboAudioChannels, "ComboAudioChannels"},
    {&TOutputChoices::ComboVideoPreset, "ComboVideoPreset"},
};

} // namespace

// Every list in ListNames must have a combo box of that name among Form's descendants, or
// construction throws std::logic_error before any connection is made.
TOutputChoicesBinding::TOutputChoicesBinding(TOutputChoices& Choices, QObject* Form)
    : QObject(Form), Choices(Choices) {
    Lists.reserve(std::size(ListNames));
    for (const TListName& Entry : ListNames) {
        auto* Combo = Form->findChild<QComboBox*>(QString::fromLatin1(Entry.Name));
        if (!Combo)
            throw std::logic_error(std::string("no combo box named ") + Entry.Name);
        Lists.push_back({Entry.Member, Combo, {}});
    }
    // The vector no longer grows, so the connections may keep the addresses of its elements.
    for (TBoundList& Bound : Lists)
        connect(Bound.Combo, &QComboBox::activated, this,
                [this, &Bound](int Index) { UserChanged(Bound, Index); });
    // Fills every combo box from the model before the user can pick anything.
    Refresh();
}

// Replaces the handler of the matching entry; a Member not in the table is ignored, and an empty
// function leaves the model-only behaviour.
void TOutputChoicesBinding::SetHandler(TChoiceList TOutputChoices::*Member, TChangeHandler Handler) {
    for (TBoundList& Bound : Lists)
        if (Bound.Member == Member)
            Bound.Handler = std::move(Handler);
}

// Returns nullptr for a member not in the table; Refresh relies on ComboOutputFormat being bound,
// which the constructor guarantees.
QComboBox* TOutputChoicesBinding::Widget(TChoiceList TOutputChoices::*Member) const {
    for (const TBoundList& Bound : Lists)
        if (Bound.Member == Member)
            return Bound.Combo;
    return nullptr;
}

void TOutputChoicesBinding::Refresh() {
    for (const TBoundList& Bound : Lists)
        CopyToWidget(Choices.*(Bound.Member), Bound.Combo);
    Widget(&TOutputChoices::ComboOutputFormat)->setMaxVisibleItems(Choices.FormatDropDownCount);
}

void TOutputChoicesBinding::CopyToWidget(const TChoiceList& List, QComboBox* Combo) {
    // Blocking the signals keeps clear, addItems and setCurrentIndex from reaching any connected
    // slot while the model is copied.
    const QSignalBlocker Blocker(Combo);
    // Items are rebuilt only when the texts differ. With items A, B already shown and a model of
    // A, B with index 1, only the selection moves and the list is not cleared.
    bool Same = Combo->count() == List.Items.size();
    for (int i = 0; Same && i < List.Items.size(); ++i)
        Same = Combo->itemText(i) == List.Items[i];
    if (!Same) {
        Combo->clear();
        Combo->addItems(List.Items);
    }
    // An ItemIndex out of range, such as -1 or Items.size(), clears the selection instead of
    // picking an entry.
    Combo->setCurrentIndex(List.ItemIndex >= 0 && List.ItemIndex < List.Items.size() ? List.ItemIndex : -1);
}

// The order matters: the model takes the choice first, then the handler may adjust other lists
// from the new value, and the final Refresh shows every change, including those the handler made.
void TOutputChoicesBinding::UserChanged(TBoundList& Bound, int Index) {
    TChoiceList& List = Choices.*(Bound.Member);
    List.Select(Index);
    if (Bound.Handler)
        Bound.Handler(Choices, List);
    Refresh();
}
