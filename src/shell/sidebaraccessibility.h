#pragma once

// Assistive technology walks a list view by its rows and never meets the widgets placed in them,
// so the appearance switch in the sidebar list's last row would be out of its reach. Once
// installed, the sidebar lists the switch as its own last child, after the list, and the switch
// answers as a check box named as its row reads, with Toggle and Press actions. Call before any
// sidebar is built: an object keeps the accessible interface it was first given.
void installSidebarAccessibility();
