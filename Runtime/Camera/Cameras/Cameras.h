#pragma once

// The camera component's class implementation. Call before RegisterAllClasses;
// ClearClassImplementations undoes it.
namespace Cameras
{
void SupplyClassImplementations();
} // namespace Cameras
