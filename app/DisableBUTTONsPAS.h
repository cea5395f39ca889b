// The running and idle states of the main window's controls.
#pragma once

class TForm1;

// Running: the settings pages, Start, Mark Start, Mark End, Play, Pause, Stop and the three menus are
// disabled; everything else stays usable.
void SetRunning(TForm1& Form);
// Idle: the same controls and menus are enabled again and the progress bar returns to 0.
void SetIdle(TForm1& Form);
