// The manual: where it lies beside the program or in the installed data folder, and showing it.
#pragma once

#include <QString>

class QWidget;

// File name of the manual.
inline constexpr const char* HelpFileName = "help.html";

// The manual for the program in ProgramFolder: ProgramFolder/help.html when it exists (the build tree),
// else the installed data folder's help.html (share/corvinta-video-splitter beside the program's bin
// folder) when that exists, else ProgramFolder/help.html.
QString HelpFilePath(const QString& ProgramFolder);

// "Open Help File": opens HelpFile in the desktop's web browser. A missing file, or a desktop that cannot
// open it, shows a message (caption "Information") over Parent and changes nothing else. True when the
// desktop took the file.
bool HtmlHelp(QWidget* Parent, const QString& HelpFile);
