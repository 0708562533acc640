#include "Runtime/Serialization/Fuzz/SerializedFileFuzzBody.h"

#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

namespace
{
// Touches every parsed table so that a bad entry shows up under the sanitizers.
std::size_t WalkTables(const SerializedAssetFile& file)
{
    std::size_t sum = file.GetExternalReferences().size() + file.GetWriterVersion().size();
    for (const auto& [key, entry] : file.GetTypeTable())
        if (entry.storedTree != nullptr)
            sum += static_cast<std::size_t>(key) + entry.storedTree->m_Children.size();
    for (const SerializedObjectEntry& entry : file.GetObjectTable())
    {
        sum += file.IsAvailable(entry.localID) ? 1 : 0;
        sum += static_cast<std::size_t>(file.GetClassIDAtLocalID(entry.localID));
    }
    sum += static_cast<std::size_t>(file.GetHighestLocalID());
    for (const ExternalReference& reference : file.GetExternalReferences())
        sum += reference.pathName.size();
    return sum;
}
} // namespace

void RunSerializedFileFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    for (std::uint32_t flags : {0u, std::uint32_t(TransferOptions::BuiltinResourcesFile)})
    {
        MemorySerializedFile opened = OpenSerializedFileInMemory(bytes, flags);
        if (!opened.opened)
            continue;
        volatile std::size_t sink = WalkTables(*opened.file);
        (void)sink;
        // Destroying an entry at a local ID that may not exist must keep the table ordered.
        opened.file->SetObjectDestroyed(opened.file->GetHighestLocalID() + 1);
        opened.file->SetObjectDestroyed(-1);
        sink = WalkTables(*opened.file);
    }
}
