#pragma once

// Names the application and gives it its icon and desktop entry, so settings land under
// "Orvella" and docks and task switchers match the window to the installed entry.
void setUpApplicationIdentity();

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C) end the application as quitting does, so
// that a recording under way is finished and kept. Needs the application object.
void quitOnTerminationSignals();

// Starts the application: its settings, appearance and first window. Returns the exit code.
int runOrvella(int argc, char *argv[]);
