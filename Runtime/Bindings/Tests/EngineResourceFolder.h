#pragma once

// The engine resource file written by the engine's own writer into a folder of the test's own and
// registered as the built-in resources for the life of the object; the objects loaded from it and
// the cached game skin go again at the end, so later tests see no skin.
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Text/GUIStyle.h"
#include "Tools/EngineResources/EngineResourceWriter.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

class EngineResourceFolder
{
public:
    // damage, when given, changes the written file's bytes before the file is registered.
    explicit EngineResourceFolder(const std::function<void(std::vector<char>&)>& damage = {})
        : m_Folder(std::filesystem::temp_directory_path() / ("morvo-engine-resources-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_Folder);
        m_Written = WriteEngineResourceFile(m_Folder.string());
        if (m_Written && damage)
            m_Written = Damage(m_Folder / kEngineResourceFileName, damage);
        m_MadeManager = GetBuiltinResourceManager() == nullptr;
        if (m_MadeManager)
            CreateBuiltinResourceManager();
        RegisterBuiltinResourceFiles(m_Folder.c_str());
        RegisterBuiltinResources();
        ResetGUIStyleResources();
    }
    ~EngineResourceFolder()
    {
        ResetGUIStyleResources();
        PersistentObjectManager& persistent = GetPersistentObjectManager();
        for (std::int32_t localID : {11000, 12001})
            Forget(persistent.InstanceIDFromPathAndLocalID(kBuiltinResourcePath, localID));
        for (std::int32_t localID = 11001; localID <= 11026; ++localID)
            Forget(persistent.InstanceIDFromPathAndLocalID(kBuiltinResourcePath, localID));
        persistent.UnloadStream(kBuiltinResourcePath);
        if (m_MadeManager)
            DestroyBuiltinResourceManager();
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    bool Written() const { return m_Written; }

private:
    static bool Damage(const std::filesystem::path& path, const std::function<void(std::vector<char>&)>& damage)
    {
        std::vector<char> bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        damage(bytes);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

    static void Forget(std::int32_t instanceID)
    {
        if (Object* object = FindObjectByInstanceID(instanceID))
            DeleteObject(object);
    }

    std::filesystem::path m_Folder;
    bool m_Written = false;
    bool m_MadeManager = false;
};
