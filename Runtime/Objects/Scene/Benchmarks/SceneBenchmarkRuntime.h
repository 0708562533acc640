#pragma once

// The object runtime with the scene classes, started once for every benchmark of the executable;
// benchmark-only classes are supplied here too, before the classes are registered.
void StartSceneBenchmarkRuntime();
