#pragma once
// Ctrl-C of the TOPMODEL build. The handler reaches the run only through
// currentApplication, which main sets after init and clears before the
// application is destroyed.
class ModellApplication;

extern ModellApplication* volatile currentApplication;

// Ignores further presses until re-armed; asks for the menu when the run is
// at rest (command state 0) and says so on standard output.
void sigint_handler(int signalNumber);
