#pragma once

// Whether Shift, Ctrl or Alt is held at this moment, read from the X server's keyboard (no window
// needs the focus); false without an X server.
bool SystemModifierKeysHeld();
