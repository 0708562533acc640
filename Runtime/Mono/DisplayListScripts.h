#pragma once

// Tells scripts how many displays the player found: `Display.RecreateDisplayList` receives an
// int[] holding 0, 1, ..., count - 1. Nothing happens without a scripting manager or the method.
void SendDisplayListToScripts();
