// Mirrors the widget-free output choice lists onto the window's drop-down lists and feeds user changes back.
#pragma once

#include "profiles/OutputChoices.h"

#include <QObject>
#include <functional>
#include <vector>

class QComboBox;

// Binds every list of a TOutputChoices to the combo box of the same name. The model is the truth:
// Refresh copies it into the widgets with their signals blocked (a selection made by code is never a
// user change); a user's choice in a widget is copied into the model, the list's change handler runs
// on the model, and every widget is refreshed.
class TOutputChoicesBinding : public QObject {
    Q_OBJECT
public:
    // The handler run after a user's choice in one list; Sender is the model list that changed.
    using TChangeHandler = std::function<void(TOutputChoices& Choices, const TChoiceList& Sender)>;

    // Binds Choices to the combo boxes found by object name among the children of Form.
    TOutputChoicesBinding(TOutputChoices& Choices, QObject* Form);

    // Copies every list of the model into its widget without emitting any change.
    void Refresh();
    // Sets the handler run when the user picks an entry of the list Member (none: the model only).
    void SetHandler(TChoiceList TOutputChoices::*Member, TChangeHandler Handler);
    // The widget bound to the list Member.
    QComboBox* Widget(TChoiceList TOutputChoices::*Member) const;

private:
    struct TBoundList {
        TChoiceList TOutputChoices::*Member;
        QComboBox* Combo;
        TChangeHandler Handler;
    };

    void UserChanged(TBoundList& Bound, int Index);
    static void CopyToWidget(const TChoiceList& List, QComboBox* Combo);

    TOutputChoices& Choices;
    std::vector<TBoundList> Lists;
};
