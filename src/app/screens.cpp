#include "screens.h"

#include "shell/screenfactory.h"

void registerScreens()
{
    // Each screen registers here as it lands; unregistered kinds show a placeholder.
}
