#pragma once

// The configuration dialog as a window of the player's own dialog toolkit: dialog 9 with its
// "Graphics" and "Input" pages and the capture prompt, the shell's close requests ending it as
// "Quit", and the keyboard's modifier state read from the window system.
struct SDL_Surface;
class ConfigDialogView;

// Installs the window view and the modifier query for ShowConfigurationDialog.
void InstallConfigurationDialogWindow();
// The dialog as drawn now (32-bit ARGB), for tests of a view the installed factory made.
SDL_Surface* RenderConfigurationDialogView(ConfigDialogView& view);
