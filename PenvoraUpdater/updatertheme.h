#pragma once

// Gives the application the light theme's style sheets; the frameless dialogs draw their panels
// only through them.
void installUpdaterTheme();
