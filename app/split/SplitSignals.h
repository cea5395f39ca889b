// Stop requests by signal for the split tool: SIGINT, SIGTERM and SIGHUP stop the run as the window's
// "Stop Splitting" does; a second one ends the process at once without leaving a file.
#pragma once

#include <QString>
#include <functional>

// Installs the handlers. The first signal reaches OnStop on the event loop's thread.
void InstallStopSignals(std::function<void()> OnStop);

// The first stop signal's number; 0 while none came.
int FirstStopSignal();

// Tells the handler the output names of the run (at most 100): a second signal removes their work files
// and the names still empty as claimed.
void KeepOutputsForSignals(const QStringList& OutputPaths);
