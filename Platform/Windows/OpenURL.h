#pragma once

// Hands a URL to the desktop's opener ("xdg-open") as one argument of an argument vector; no shell
// ever reads it. Only http, https and file URLs are opened, so text from a script cannot start
// programs or reach other handlers. Failures are reported in the log only; the answer says whether
// the opener was started.
bool OpenURL(const char* url);

// Whether OpenURL would hand this URL on (scheme check and no control characters).
bool IsOpenableURL(const char* url);

// The opener program (tests point it at a recorder); null restores "xdg-open".
void SetURLOpenerProgram(const char* program);
