// The engine volume table for the output volume steps.
#include "profiles/SetFFEngineVolumePAS.h"

// Matches the step exactly against the listed steps; step 100, an off-grid step such as 30 and any
// step beyond 0..200 all fall to the default 256.
int SetFFEngineVolume(int Step) {
    switch (Step) {
    case 0:
        return 0;
    case 20:
        return 50;
    case 40:
        return 100;
    case 60:
        return 150;
    case 80:
        return 200;
    case 120:
        return 300;
    case 140:
        return 350;
    case 160:
        return 400;
    case 180:
        return 450;
    case 200:
        return 600;
    default:
        return 256;
    }
}
