#pragma once

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ObjectHooks.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// For its scope, loading one instance ID reports an error first (a report runs the script's log
// handler at once, which may destroy what the loading code holds) and then answers what `make`
// gives for the ID (null: the load fails). Every other ID loads nothing; the hooks installed before
// are back when the scope ends. One at a time: the hook is a plain function.
class ReportingLoad
{
public:
    ReportingLoad(std::int32_t instanceID, std::string message, std::function<Object*(std::int32_t)> make)
        : m_Previous(GetPersistentObjectManagerHooks())
    {
        s_InstanceID = instanceID;
        s_Message = std::move(message);
        s_Make = std::move(make);
        m_Hooks = m_Previous != nullptr ? *m_Previous : PersistentObjectManagerHooks();
        m_Hooks.readObject = &Read;
        SetPersistentObjectManagerHooks(&m_Hooks);
    }
    ~ReportingLoad()
    {
        SetPersistentObjectManagerHooks(m_Previous);
        s_Make = nullptr;
    }
    ReportingLoad(const ReportingLoad&) = delete;
    ReportingLoad& operator=(const ReportingLoad&) = delete;

private:
    static Object* Read(std::int32_t instanceID)
    {
        if (instanceID != s_InstanceID)
            return nullptr;
        ErrorString(s_Message.c_str());
        return s_Make ? s_Make(instanceID) : nullptr;
    }

    static inline std::int32_t s_InstanceID = 0;
    static inline std::string s_Message;
    static inline std::function<Object*(std::int32_t)> s_Make;
    const PersistentObjectManagerHooks* m_Previous;
    PersistentObjectManagerHooks m_Hooks{};
};
