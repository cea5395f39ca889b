// The engine volume for a step of the output volume setting.
#pragma once

// 0 -> 0, 20 -> 50, 40 -> 100, ... 100 -> 256 (unchanged), ... 180 -> 450, 200 -> 600; any other step 256.
int SetFFEngineVolume(int Step);
