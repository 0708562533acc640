#pragma once

// The hidden window of batch mode: it owns the process's message queue and turns a close request
// (the window's close message; from outside, the termination, interrupt and hang-up signals) into
// an orderly quit and its destruction into the end of the message loop. Never shown.
struct ShellWindow;

struct BatchModeWindow
{
    ShellWindow* window = nullptr; // null once the window is destroyed
};

extern const char kBatchModeWindowClassName[];

// Registers the class (counted), makes the record and the window titled with the given text;
// null on failure, with the reason appended to the player error text.
BatchModeWindow* CreateBatchModeWindow(const char* title);
// Destroys the window when it still exists, frees the record and releases the class.
void DestroyBatchModeWindow(BatchModeWindow* batchWindow);

// The counted class registration: the first registers, the last release unregisters.
bool RegisterBatchModeWindowClass();
void UnregisterBatchModeWindowClass();
int GetBatchModeWindowClassCount();
