#pragma once

// The number of logical processors this process may run on (1 when the system leaves it unset).
int CountLogicalProcessors();
