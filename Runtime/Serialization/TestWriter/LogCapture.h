#pragma once

#include "Runtime/Foundation/Log/LogCapture.h"

// The serialization tests' name for the engine's log capture.
using SerializationLogCapture = LogCapture;
