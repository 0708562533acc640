#pragma once
// The registries every safe read consults when a stored layout differs from the current one:
// former names of fields, and the types a stored type may be read as or converted into. The free
// registration functions of SafeBinaryRead.h fill the global instances. Keys compare as text.
// Written only while the player starts, builds its persistent manager or shuts down; read by the
// main and loading threads without a lock.

#include "Runtime/Serialization/SafeBinaryRead.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RenamedFieldRegistry
{
public:
    // The global registry; never destroyed, so clean-ups that run from exit find it alive.
    static RenamedFieldRegistry& Get();

    // typeName is the type the enclosing field is requested with: the class name for an
    // object's root, the record's type name for nested records, the script's class for its fields.
    void Register(const char* typeName, const char* oldName, const char* newName);
    bool IsFormerName(const char* typeName, const char* currentName, const char* storedName) const;
    void Clear() { m_FormerNames.clear(); }

private:
    std::map<std::pair<std::string, std::string>, std::set<std::string>> m_FormerNames;
};

class TypeConversionTables
{
public:
    static TypeConversionTables& Get();

    // A stored type may have several requested types it is read as unchanged.
    void RegisterEquivalence(const char* storedType, const char* requestedType);
    void RegisterConverter(const char* storedType, const char* requestedType, ConversionFunction converter);
    // The numeric converters and the equivalences of the engine's own renamed types.
    void RegisterDefaults();
    void Clear();

    bool AreEquivalent(const char* storedType, const char* requestedType) const;
    ConversionFunction FindConverter(const char* storedType, const char* requestedType) const;
    int ConverterCount() const { return static_cast<int>(m_Converters.size()); }
    int EquivalenceCount() const;

private:
    std::map<std::string, std::vector<std::string>> m_Equivalences;
    std::map<std::pair<std::string, std::string>, ConversionFunction> m_Converters;
};
