#include "Runtime/Foundation/Utilities/EngineVersion.h"
