#pragma once

struct MonoImage;

// A script class that its assembly defines but the runtime cannot load most often derives from (or
// needs) a type of an assembly that is not in the data folder; the runtime only answers "no class".
// When className is defined in image, logs one error for every assembly that image references and
// that cannot be loaded, naming it and the class; each missing assembly is named once per process.
void ReportMissingScriptAssemblies(MonoImage* image, const char* nameSpace, const char* className);
