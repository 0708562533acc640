#pragma once

// The 2D physics module as the scripting bridge reaches it: the module interface cell, filled
// while the 2D physics module is initialised.

struct Collision2DRecord;

namespace Physics2DModule
{
// Makes the script's Collision2D of one side of a record (record.sendToFirst); installed by the
// 2D physics scripting library, null until then (the bridge then drops Collision2D messages).
typedef void* (*ManagedCollision2DFactory)(const Collision2DRecord& record);
void SetManagedCollision2DFactory(ManagedCollision2DFactory factory);

void Install();
void Uninstall();
} // namespace Physics2DModule
