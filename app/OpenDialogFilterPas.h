// The file-type filter of the open dialog of "Add Video File".
#pragma once

#include <QString>
#include <QStringList>

// The filter: 15 descriptions and patterns joined alternately with "|", with one more "|" at its end.
QString OpenDialogFilter();
// The same filter as the open dialog's name filters: each description followed by its patterns in
// parentheses, separated by blanks.
QStringList OpenDialogNameFilters(const QString& Filter);
