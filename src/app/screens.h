#pragma once

// Registers a maker for every screen the application has with the shell's screen factory.
void registerScreens();
