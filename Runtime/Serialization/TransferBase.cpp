/*
 * Turns object references into two stored words and back through a process-wide resolver, and
 * reports resource image errors. Both directions test the same option and pointer, so a reference
 * reads back the way it was written while neither changes.
 */
#include "Runtime/Serialization/TransferBase.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"

#include <string>

namespace
{
// Not owned: nothing here deletes it, so whoever installs it must keep it alive while it is set.
FileLocalReferenceResolver* gFileLocalResolver = nullptr;
}

void SetFileLocalReferenceResolver(FileLocalReferenceResolver* resolver) { gFileLocalResolver = resolver; }
FileLocalReferenceResolver* GetFileLocalReferenceResolver() { return gFileLocalResolver; }

std::int32_t StoredReferenceToInstanceID(std::uint32_t options, std::int32_t fileID, std::int32_t pathID)
{
    if ((options & TransferOptions::FileLocalReferences) != 0 && gFileLocalResolver != nullptr)
        return gFileLocalResolver->FileLocalToInstanceID(fileID, pathID);
    // Here the first word already is the instance ID: 1234 is stored as (1234, 0) and read back as
    // 1234.
    return fileID;
}

void InstanceIDToStoredReference(std::uint32_t options, std::int32_t instanceID, std::int32_t& fileID,
                                 std::int32_t& pathID)
{
    if ((options & TransferOptions::FileLocalReferences) != 0 && gFileLocalResolver != nullptr)
    {
        gFileLocalResolver->InstanceIDToFileLocal(instanceID, fileID, pathID);
        return;
    }
    fileID = instanceID;
    pathID = 0;
}

void ReportResourceImageOutOfBounds() { ErrorString("Resource image range out of bounds"); }

void ReportResourceImageNotLoaded(const ResourceImage& image)
{
    const std::string message = std::string("Resource image for '") + image.path.c_str() + "' couldn't be loaded!";
    ErrorString(message.c_str());
}
