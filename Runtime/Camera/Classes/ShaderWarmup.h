#pragma once

// Draws one tiny triangle with every pass and keyword variant of every loaded shader, so that the
// driver has built them all before the game first needs them. Prints how many shaders and
// combinations were drawn and how long it took; answers the number of combinations. Does nothing
// (and prints nothing) when the device's dynamic buffer gives no chunk. Main thread only.
int WarmupAllShaders();
