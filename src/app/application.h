#pragma once

// Starts the application: its settings, appearance and first window. Returns the exit code.
int runOrvella(int argc, char *argv[]);
