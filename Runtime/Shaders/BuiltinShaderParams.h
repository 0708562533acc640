#pragma once

// The five built-in lookup lists behind FastPropertyName. They live from the
// first FastPropertyName::Init until CleanupPropertyNames; callers hold the
// registry lock while building or releasing them.
void BuildBuiltinParamTables();
void ReleaseBuiltinParamTables();
bool AreBuiltinParamTablesBuilt();
