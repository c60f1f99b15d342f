#pragma once

// Names the application and gives it its icon and desktop entry, so settings land under
// "Orvella" and docks and task switchers match the window to the installed entry.
void setUpApplicationIdentity();

// Starts the application: its settings, appearance and first window. Returns the exit code.
int runOrvella(int argc, char *argv[]);
