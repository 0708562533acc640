#pragma once

// Makes the immediate-mode GUI and gives it what the player owns: the frame's input events, the
// real-time clock, the input manager's text-field flag and the screen's cursor lock; its event pass
// and its repaint take their places in the player loop. The script layer's behaviours reach the
// GUI through the manager's client cells, filled where the script layer is wired.
void InstallIMGUIPlayerWiring();
