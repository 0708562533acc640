#pragma once

// Whether scripts may read the screen back into a texture. A texture that arrived from a download
// without cross-domain authorisation withdraws it for the rest of the process.
void SetScreenReadAllowed(bool allowed);
bool IsScreenReadAllowed();
