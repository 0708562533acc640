#pragma once

namespace UIClasses
{
// Supplies the canvas UI's classes to the class registry (before it is built). The UI module's
// class registration then runs their class start-ups.
void SupplyClassImplementations();
} // namespace UIClasses
