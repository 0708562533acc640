// Empty tables of the classes whose binding sources are not built yet: their files register
// nothing for them. A class's line goes when its own binding source defines its table.
#include "Runtime/Bindings/BindingTables.h"

