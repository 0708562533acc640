#pragma once

// Stand-ins for entry points that the stock runtime does not export: each maps onto the runtime's
// public calls (resolved from the loaded library) or does nothing where its callers allow that.
// Null for names the layer does not provide.
void* FindManagedCompatibilityEntry(const char* name);
