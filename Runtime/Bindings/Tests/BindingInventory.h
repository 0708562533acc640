#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct MonoMethod;

// What the live tests check the bindings against: the built tables (core files, then modules),
// the bridge's own calls and the engine assembly's declarations.
struct BuiltTableRow
{
    std::string name;
    const void* function;
};
// Every name of every non-empty table, in registration order.
std::vector<BuiltTableRow> BuiltTableRows();
std::map<std::string, const void*> TableFunctions();
// The calls the bridge registers itself at start-up, before the tables.
std::map<std::string, const void*> BridgeFunctions();
// Every member of the engine assembly implemented by the runtime, by internal-call name.
std::map<std::string, MonoMethod*> EngineInternalCallDeclarations();
// Table names whose managed declaration is not written yet.
const std::set<std::string>& KnownDeclarationGaps();
