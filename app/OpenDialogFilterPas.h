// The file-type filter of the open dialog of "Add Video File".
#pragma once

#include <QString>
#include <QStringList>

// The filter: descriptions and patterns joined alternately with "|", with one more "|" at its end. The
// first entry, "All Supported Files", lists every file type the probe opens; the last, "All files", shows
// every file.
QString OpenDialogFilter();
// The same filter as the open dialog's name filters: each description followed by its patterns in
// parentheses, separated by blanks.
QStringList OpenDialogNameFilters(const QString& Filter);
