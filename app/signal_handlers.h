#pragma once
// The program's signal handlers. They act on the application being run, which
// main sets after init and clears before it deletes the application, so a late
// signal never touches a deleted run.
class ModellApplication;

extern ModellApplication* volatile currentApplication;

// Ctrl-C: ignore further presses until re-armed; ask for the menu when the
// run is at rest (command state 0) and say so on standard output.
void sigint_handler(int signalNumber);
// Arithmetic fault: flag the eight computing modules once and say so.
void sigfpe_handler(int signalNumber);
