#pragma once

// The "Input" page of the configuration dialog: a row per side of every key and joystick axis,
// rebinding by capture, and the preferences the bindings are stored in.
#include "Platform/Windows/Main/ConfigurationDialog.h"

#include <vector>

// Which axis and side of it a row of the input list shows.
struct ConfigInputRowSide
{
    int axis = 0;
    bool negative = false;
};

// What a capture caught: a key code, or a joystick number and axis index; -1 where nothing was.
struct CapturedInput
{
    int keyCode = -1;
    int joystick = -1;
    int joystickAxis = -1;
};

// Fills the list's columns and rows from the input manager's axes and answers what each row shows.
std::vector<ConfigInputRowSide> FillInputList(ConfigDialogView& view);
// A double click on a row's "Primary" (1) or "Secondary" (2) column: captures new input for it,
// applies it to the axis, updates the cell and stores the axis's bindings.
void RebindEntry(ConfigDialogView& view, const ConfigInputRowSide& row, int rowIndex, int column);
// Shows the prompt and waits for a key (key axes) or a joystick movement (joystick axes); false when
// it ended without one.
bool CaptureInput(ConfigDialogView& view, const ConfigInputRowSide& row, CapturedInput& captured);
