/*
 * Turns path names into file indices, opens the serialized file behind an index when it is first
 * needed, and reads objects out of it by instance ID. An instance ID leads through m_Remapper to a
 * file index and a local identifier, the index leads to a slot, and the slot's file supplies the
 * object's data. While a file is read its index sits on the m_ActiveFiles stack, which gives
 * file-local references their meaning and holds back closing. The path table, slots and remapper
 * are shared under m_MainLock, which public methods take again when they call one another, so it
 * must be recursive.
 */
#include "Runtime/Serialization/PersistentManager.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

namespace
{
constexpr std::size_t kFileCacheBlockSize = 7168;

// Serves as the ordering of m_PathRemaps, so two spellings that differ only in case are one key
// there. The cast matters because tolower is undefined for negative char values.
bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Two names are equal when neither sorts before the other, which keeps this test in step with the
// ordering above.
bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return !LessIgnoringCase(a, b) && !LessIgnoringCase(b, a);
}

// Set only between CreatePersistentObjectManager and DestroyPersistentObjectManager. The hooks
// below dereference it unchecked, so they may be installed only while it is set.
PersistentObjectManager* gManager = nullptr;

Object* HookReadObject(std::int32_t instanceID) { return gManager->ReadObject(instanceID); }
Object* HookReadObjectThreaded(std::int32_t instanceID) { return gManager->ReadObjectThreaded(instanceID); }
bool HookIsAvailable(std::int32_t instanceID) { return gManager->IsInstanceIDAvailable(instanceID); }
void HookMakeUnpersistent(std::int32_t instanceID, int mode) { gManager->MakeObjectUnpersistent(instanceID, mode); }

// The hook setter receives the address of this table, so it has static lifetime. The initialisers
// are positional and must follow the field order of the struct.
const PersistentObjectManagerHooks kHooks = {&HookReadObject, &HookReadObjectThreaded, &HookIsAvailable,
                                             &HookMakeUnpersistent};
} // namespace

// Compares the whole name apart from case, so a longer path that merely ends in one of these names
// does not match. A match makes the callers below open the file with the BuiltinResourcesFile
// flag.
bool IsBuiltinResourcePathName(const std::string& pathName)
{
    return EqualIgnoringCase(pathName, "library/morvo default resources") ||
           EqualIgnoringCase(pathName, "library/morvo_web_old") ||
           EqualIgnoringCase(pathName, "library/morvo editor resources");
}

// --- Path table of the player ---

std::int32_t PlayerPersistentObjectManager::PathNameToIndex(const std::string& pathName, bool create)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    auto found = m_PathToIndex.find(pathName);
    if (found != m_PathToIndex.end())
        return found->second;
    // With create false an unknown name leaves the table as it was, which lets queries such as
    // IsFileOpen ask without side effects.
    if (!create)
        return -1;
    // The index is the table size before the insertion: with three paths known, a new one gets 3.
    // The name list, the map and the slots must grow together, because callers use the result
    // directly as a subscript of m_Slots.
    const std::int32_t index = static_cast<std::int32_t>(m_IndexToPath.size());
    m_PathToIndex[pathName] = index;
    m_IndexToPath.push_back(pathName);
    AddFileSlot();
    return index;
}

std::string PlayerPersistentObjectManager::IndexToPathName(std::int32_t index) const
{
    // An index outside the table gives an empty name, which GetStreamLocked in turn treats as a
    // file that cannot be opened.
    return index >= 0 && static_cast<std::size_t>(index) < m_IndexToPath.size() ? m_IndexToPath[index] : std::string();
}

ExternalReference PlayerPersistentObjectManager::IndexToFileIdentifier(std::int32_t index) const
{
    ExternalReference reference;
    reference.pathName = IndexToPathName(index);
    return reference;
}

// --- Manager ---

PersistentObjectManager::PersistentObjectManager(int cacheBlockCount)
    : m_RemapperStorage(MORVO_NEW(Remapper, kMemSerialization)()), m_Remapper(*m_RemapperStorage),
      m_PathRemaps(&LessIgnoringCase), m_MaximumResourceImageSize(0x7FFFFFFFu), m_CacheBlockCount(cacheBlockCount),
      m_IntegrationListPool(std::make_unique<BlockPool>(false, "Remapper pool", kSerializationPoolBlockSize,
                                                        kSerializationPoolChunkSize, kMemPoolAlloc)),
      m_IntegrationIndexPool(std::make_unique<BlockPool>(false, "RemapperMap pool", kSerializationPoolBlockSize,
                                                         kSerializationPoolChunkSize, kMemPoolAlloc)),
      m_IntegrationList(IntegrationList::allocator_type(m_IntegrationListPool.get(), kMemSerialization)),
      m_IntegrationIndex(IntegrationIndex::allocator_type(m_IntegrationIndexPool.get(), kMemSerialization))
{
    // Files read from here on convert older layouts with the built-in conversions. Registries
    // somebody else filled before (a host that registered them itself) are left to that owner.
    m_FilledTypeConversions = TypeConverterCount() == 0 && TypeEquivalenceCount() == 0;
    // The counts above have to be taken before this call, since it fills the very registries they
    // measure. The flag then decides whether the destructor clears them.
    RegisterDefaultTypeConversions();
}

PersistentObjectManager::~PersistentObjectManager()
{
    // Objects still waiting for integration were never registered; nothing else owns them.
    for (IntegrationEntry& entry : m_IntegrationList)
        if (entry.object != nullptr)
            DestroyAndFreeObject(entry.object);
    // Open files go before the remapper's storage. m_Remapper is a reference into that storage, so
    // nothing may use it after the next line.
    m_Slots.clear();
    MORVO_DELETE(m_RemapperStorage, kMemSerialization);
    if (m_FilledTypeConversions)
        ClearTypeConversionRegistries();
}

void PersistentObjectManager::AddFileSlot() { m_Slots.emplace_back(); }

void PersistentObjectManager::PrepareInstanceIDs()
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // Only ever raises the value: 40 becomes 10000, while 25000 stays. It runs before the
    // reservation so that the reservation starts from the raised value.
    m_Remapper.m_HighestInstanceID = std::max(m_Remapper.m_HighestInstanceID, 10000);
    ReserveRuntimeInstanceIDs();
}

void PersistentObjectManager::SetDataFolder(const std::string& folder)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    std::error_code error;
    // Stored in canonical form because ConfineToDataFolder compares it as a text prefix with paths
    // made canonical the same way. An empty folder turns that comparison off.
    m_DataFolder = folder.empty() ? std::string() : std::filesystem::weakly_canonical(folder, error).string();
}

void PersistentObjectManager::SetPathRemap(const std::string& pathName, const std::string& actualPath)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // An empty target removes the remap. Otherwise emplace adds one but leaves an existing entry
    // for the same name as it is, so changing a target means removing the old entry first.
    if (actualPath.empty())
        m_PathRemaps.erase(pathName);
    else
        m_PathRemaps.emplace(pathName, actualPath);
}

// Looks the name up once: a target that is itself a remapped name is not followed further. Names
// without an entry come back unchanged.
std::string PersistentObjectManager::RemapPath(const std::string& pathName) const
{
    auto found = m_PathRemaps.find(pathName);
    return found != m_PathRemaps.end() ? found->second : pathName;
}

// A refused file is asked for again on every dereference of a reference into it (every frame for
// a script's field): the reason is worth one line, not one per frame.
void PersistentObjectManager::ReportRefusalOnce(const std::string& nameForMessages, const char* reason) const
{
    // The set is keyed by name alone, so a file refused later for a different reason stays silent
    // too.
    if (!m_ReportedRefusals.insert(nameForMessages).second)
        return;
    const std::string message = "Refusing to open serialized file '" + nameForMessages + "': " + reason;
    ErrorString(message.c_str());
}

// Path names come from file data (external references), so the opened path must stay inside
// the data folder and name a regular file. A missing file is not an error: it reads as absent.
PersistentObjectManager::OpenCheck PersistentObjectManager::ConfineToDataFolder(const std::string& path,
                                                                              const std::string& nameForMessages,
                                                                              std::string& resolvedPath) const
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path resolved(path);
    if (!m_DataFolder.empty())
    {
        // Relative names are taken from the data folder, not from the working directory of the
        // process.
        if (resolved.is_relative())
            resolved = fs::path(m_DataFolder) / resolved;
        // Resolves "..", and symbolic links in the part of the path that exists, before the
        // comparison. The weak form accepts a path whose end does not exist, so a missing file can
        // still be reported as Missing below.
        resolved = fs::weakly_canonical(resolved, error);
        const std::string text = resolved.string();
        // With the folder "/game/data", "/game/data/level0" passes, but "/game/database/x" fails
        // because its character 10 is 'b' and not '/'. The size test comes first so that this
        // character exists, and it also rules out the folder itself.
        const bool inside = !error && text.size() > m_DataFolder.size() &&
                            text.compare(0, m_DataFolder.size(), m_DataFolder) == 0 &&
                            text[m_DataFolder.size()] == '/';
        if (!inside)
        {
            ReportRefusalOnce(nameForMessages, "its path leaves the data folder.");
            return OpenCheck::Refused;
        }
    }
    const fs::file_status status = fs::status(resolved, error);
    // A status that could not be determined also counts as not existing here, so it gives Missing
    // without a message.
    if (!fs::exists(status))
        return OpenCheck::Missing;
    if (!fs::is_regular_file(status))
    {
        ReportRefusalOnce(nameForMessages, "it is not a regular file.");
        return OpenCheck::Refused;
    }
    // Written only on success; after Missing or Refused the caller's string is unchanged.
    resolvedPath = resolved.string();
    return OpenCheck::Ok;
}

bool PersistentObjectManager::ResolveOpenPath(const std::string& pathName, std::string& actualPath) const
{
    // The remap comes first, so its target has to pass the same checks as any other path. Messages
    // still carry the name that was asked for.
    return ConfineToDataFolder(RemapPath(pathName), pathName, actualPath) == OpenCheck::Ok;
}

SerializedAssetFile* PersistentObjectManager::GetStream(std::int32_t fileIndex)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    return GetStreamLocked(fileIndex);
}

// The caller holds m_MainLock. Opens the file on first use and afterwards returns the one in the
// slot, which keeps ownership: the pointer is good until the slot's file is closed or replaced.
// Null covers an index out of range (such as the -1 of a failed lookup), an empty name, a missing
// or refused path and an unreadable header.
SerializedAssetFile* PersistentObjectManager::GetStreamLocked(std::int32_t fileIndex)
{
    if (fileIndex < 0 || static_cast<std::size_t>(fileIndex) >= m_Slots.size())
        return nullptr;
    FileSlot& slot = m_Slots[fileIndex];
    if (slot.file != nullptr)
        return slot.file.get();
    const std::string pathName = IndexToPathName(fileIndex);
    std::string actualPath;
    if (pathName.empty() || !ResolveOpenPath(pathName, actualPath))
        return nullptr;
    // Decided by the logical name and not by actualPath, so a built-in file that was remapped
    // elsewhere keeps its flag.
    const std::uint32_t flags = IsBuiltinResourcePathName(pathName) ? std::uint32_t(TransferOptions::BuiltinResourcesFile) : 0u;
    ResourceImageSet images;
    LoadResourceImages(actualPath, images);
    auto file = NewSerializedAssetFile();
    if (!file->InitFromPath(actualPath.c_str(), &images, kFileCacheBlockSize, static_cast<std::size_t>(m_CacheBlockCount),
                            flags))
    {
        // The file refuses its header without a word, and a failed open looks the same to it (out of
        // file handles, say): a level cut short in a copy would otherwise load as an empty scene
        // with nothing in the log to say why.
        ReportRefusalOnce(pathName, "its header could not be read (the file is damaged, cut short or could not be opened).");
        return nullptr;
    }
    // The file must be in the slot before FillFileIDMaps, which reads the references from there.
    // That call can add slots, so the reference taken above is not used after it and the slot is
    // indexed afresh.
    slot.file = std::move(file);
    FillFileIDMaps(fileIndex);
    return m_Slots[fileIndex].file.get();
}

SerializedAssetFile* PersistentObjectManager::GetSerializedFile(const std::string& pathName)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // Gives the name an index even when no file can be opened for it, and that index stays in the
    // table.
    return GetStreamLocked(PathNameToIndex(pathName, true));
}

// Builds both directions between the file IDs used inside this file and the manager's global
// indices. External reference i gets file ID i + 1, and 0 is the file itself. For a file at index
// 4 whose two references resolve to 7 and 2, localToGlobal becomes {0: 4, 1: 7, 2: 2}.
void PersistentObjectManager::FillFileIDMaps(std::int32_t fileIndex)
{
    // Inserting references may add slots, so the slot is looked up again after each.
    const std::size_t count = m_Slots[fileIndex].file->GetExternalReferences().size();
    for (std::size_t i = 0; i < count; ++i)
    {
        const ExternalReference reference = m_Slots[fileIndex].file->GetExternalReferences()[i];
        const std::int32_t global = InsertFileIdentifier(reference, true);
        // If two references resolve to the same global index, this direction keeps the later file
        // ID, while both IDs still resolve in the other direction.
        m_Slots[fileIndex].globalToLocal[global] = static_cast<std::int32_t>(i + 1);
        m_Slots[fileIndex].localToGlobal[static_cast<std::int32_t>(i + 1)] = global;
    }
    // Set after the loop so that a file listing itself among its references still maps its own
    // index to 0.
    m_Slots[fileIndex].globalToLocal[fileIndex] = 0;
    m_Slots[fileIndex].localToGlobal[0] = fileIndex;
}

bool PersistentObjectManager::IsFileBeingRead(std::int32_t fileIndex) const
{
    // The whole stack is searched, not just the top, because reading one object can start a read
    // from another file.
    return std::find(m_ActiveFiles.begin(), m_ActiveFiles.end(), fileIndex) != m_ActiveFiles.end();
}

// Closes the bracket opened by BeginFileRead and carries out a close that was put off meanwhile.
// With file 3 awaiting its close and the stack at 3, 5, 3, the first call pops a 3 but finds
// another below; the file closes only when that outer one is popped.
void PersistentObjectManager::EndFileRead()
{
    const std::int32_t fileIndex = m_ActiveFiles.back();
    m_ActiveFiles.pop_back();
    if (m_ClosesAfterRead.empty() || IsFileBeingRead(fileIndex))
        return;
    auto pending = std::find(m_ClosesAfterRead.begin(), m_ClosesAfterRead.end(), fileIndex);
    if (pending == m_ClosesAfterRead.end())
        return;
    m_ClosesAfterRead.erase(pending);
    CloseFile(fileIndex);
}

void PersistentObjectManager::CloseFile(std::int32_t fileIndex)
{
    if (IsFileBeingRead(fileIndex))
    {
        // Recorded once however often it is asked for. EndFileRead removes a single entry, so a
        // duplicate would close the file again after some later read.
        if (std::find(m_ClosesAfterRead.begin(), m_ClosesAfterRead.end(), fileIndex) == m_ClosesAfterRead.end())
            m_ClosesAfterRead.push_back(fileIndex);
        return;
    }
    FileSlot& slot = m_Slots[fileIndex];
    // Only the file and its ID maps go. The path keeps its index and the remapper its instance
    // IDs, so the next access through GetStreamLocked can open the file again.
    slot.file.reset();
    slot.globalToLocal.clear();
    slot.localToGlobal.clear();
}

bool PersistentObjectManager::IsFileOpen(const std::string& pathName)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, false);
    return index >= 0 && m_Slots[index].file != nullptr;
}

int PersistentObjectManager::GetSerializedClassID(const std::string& pathName, std::int32_t localID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    SerializedAssetFile* file = GetStreamLocked(PathNameToIndex(pathName, true));
    // The answer -1 stands both for a file that cannot be opened and for a local ID it does not
    // offer. Asking may open the file as a side effect.
    return file != nullptr && file->IsAvailable(localID) ? file->GetClassIDAtLocalID(localID) : -1;
}

bool PersistentObjectManager::LoadStreamFromMemory(const std::string& pathName,
                                                   const dynamic_array<std::uint8_t*>& blocks,
                                                   std::uint32_t baseOffset, std::size_t size)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, true);
    // CloseFile would merely postpone its work during a read, and storing the new file in the slot
    // would then destroy the old one under its reader.
    if (IsFileBeingRead(index))
        return false;
    const std::uint32_t flags = IsBuiltinResourcePathName(pathName) ? std::uint32_t(TransferOptions::BuiltinResourcesFile) : 0u;
    auto file = NewSerializedAssetFile();
    // The new file is set up completely before the old one is closed, so a failure leaves the slot
    // as it was.
    if (!file->InitFromMemory(blocks, size, baseOffset, flags))
        return false;
    CloseFile(index);
    m_Slots[index].file = std::move(file);
    FillFileIDMaps(index);
    AddStreamName(pathName);
    return true;
}

void PersistentObjectManager::AddStreamName(const std::string& pathName)
{
    // The names have a lock of their own so that IsStreamLoaded need not wait for m_MainLock
    // during a long read. Where both are held, m_MainLock is taken first; keep that order to avoid
    // a deadlock.
    std::lock_guard<std::mutex> names(m_StreamNameLock);
    if (std::find(m_StreamNames.begin(), m_StreamNames.end(), pathName) == m_StreamNames.end())
        m_StreamNames.push_back(pathName);
}

// Shared end of LoadExternalStream and LoadStreamWithOffset, which both hold m_MainLock for it. As
// in LoadStreamFromMemory, the new file replaces the old only once it has opened.
bool PersistentObjectManager::OpenStreamFromPath(const std::string& pathName, const std::string& filePath,
                                                 std::uint32_t openFlags, std::uint32_t baseOffset)
{
    std::error_code error;
    // Checked before PathNameToIndex, so a wrong file path does not add a name to the table.
    if (!std::filesystem::is_regular_file(filePath, error))
        return false;
    const std::int32_t index = PathNameToIndex(pathName, true);
    if (IsFileBeingRead(index))
        return false;
    auto file = NewSerializedAssetFile();
    if (!file->InitFromPath(filePath.c_str(), nullptr, kFileCacheBlockSize, static_cast<std::size_t>(m_CacheBlockCount),
                            openFlags, baseOffset))
        return false;
    // Keeps UnloadUnusedSerializedFiles from closing the file: a reopening by path name would know
    // neither filePath nor baseOffset.
    file->m_OpenedAsStream = true;
    // A stream is opened to be loaded: the map makes its room once, not in a rebuild per doubling.
    ReserveInstanceIDMapRoom(file->GetObjectTable().size());
    CloseFile(index);
    m_Slots[index].file = std::move(file);
    FillFileIDMaps(index);
    AddStreamName(pathName);
    return true;
}

bool PersistentObjectManager::LoadExternalStream(const std::string& pathName, const std::string& filePath)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, false);
    // A file already open is reported but then replaced, unless it is being read.
    // LoadStreamWithOffset refuses in the same situation.
    if (index >= 0 && m_Slots[index].file != nullptr)
        ErrorString("Tryng to load a stream which is already loaded.");
    return OpenStreamFromPath(pathName, filePath, 0, 0);
}

bool PersistentObjectManager::LoadStreamWithOffset(const std::string& pathName, const std::string& filePath,
                                                   std::uint32_t openFlags, std::uint32_t baseOffset)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, false);
    if (index >= 0 && m_Slots[index].file != nullptr)
        return false;
    return OpenStreamFromPath(pathName, filePath, openFlags, baseOffset);
}

bool PersistentObjectManager::IsStreamLoaded(const std::string& pathName)
{
    std::lock_guard<std::mutex> names(m_StreamNameLock);
    // True only for names added by the stream loading methods. A file opened on demand by
    // GetStreamLocked is not listed, though IsFileOpen reports it.
    return std::find(m_StreamNames.begin(), m_StreamNames.end(), pathName) != m_StreamNames.end();
}

void PersistentObjectManager::UnloadStream(const std::string& pathName)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, false);
    if (index < 0 || m_Slots[index].file == nullptr)
        return;
    // During a read of this file the close is postponed, but the name is removed from the list at
    // once.
    CloseFile(index);
    std::lock_guard<std::mutex> names(m_StreamNameLock);
    m_StreamNames.erase(std::remove(m_StreamNames.begin(), m_StreamNames.end(), pathName), m_StreamNames.end());
}

void PersistentObjectManager::UnloadUnusedSerializedFiles()
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    int closed = 0;
    int open = 0;
    for (std::size_t i = 0; i < m_Slots.size(); ++i)
    {
        SerializedAssetFile* file = m_Slots[i].file.get();
        if (file == nullptr)
            continue;
        // Files held in memory or opened as streams stay, since GetStreamLocked could not restore
        // them from the path name alone. Everything else can be reopened on demand. A file in the
        // middle of a read counts as closed here although its close waits for EndFileRead.
        if (file->IsHeldInMemory() || file->m_OpenedAsStream)
            ++open;
        else
        {
            CloseFile(static_cast<std::int32_t>(i));
            ++closed;
        }
    }
    const std::string message = "Unloading " + std::to_string(closed) +
                                " Unused Serialized files (Serialized files now loaded: " + std::to_string(open) +
                                " / Dirty serialized files: 0)\n";
    LogString(message.c_str());
}

std::int32_t PersistentObjectManager::InstanceIDFromPathAndLocalID(const std::string& pathName, std::int32_t localID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // Neither opens the file nor checks that the object exists, so an ID can be handed out for
    // something that later proves unreadable; IsInstanceIDAvailable makes that check.
    return m_Remapper.GetOrCreateInstanceID({PathNameToIndex(pathName, true), localID});
}

std::int32_t PersistentObjectManager::LocalIdentifierToInstanceID(std::int32_t fileID, std::int32_t pathID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // File-local references have a meaning only during a read, relative to the file on top of the
    // stack. Path ID 0 is the null reference and becomes instance ID 0.
    if (pathID == 0 || m_ActiveFiles.empty())
        return 0;
    const std::int32_t active = m_ActiveFiles.back();
    const FileSlot& slot = m_Slots[active];
    // File ID 0 is the open file itself (FillFileIDMaps), and nearly every reference points into it.
    if (fileID == 0 && slot.file != nullptr)
        return m_Remapper.GetOrCreateInstanceID({active, pathID});
    // While file 4 is read with localToGlobal[1] = 7, the reference (1, 20) yields the instance ID
    // of object 20 in file 7. A file ID that is not in the map yields 0.
    auto found = slot.localToGlobal.find(fileID);
    if (found == slot.localToGlobal.end())
        return 0;
    return m_Remapper.GetOrCreateInstanceID({found->second, pathID});
}

void PersistentObjectManager::InstanceIDToLocalIdentifier(std::int32_t instanceID, std::int32_t& fileID,
                                                          std::int32_t& pathID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // Cleared first so that each early return leaves the null reference 0, 0.
    fileID = 0;
    pathID = 0;
    SerializedObjectIdentifier identifier;
    if (instanceID == 0 || m_ActiveFiles.empty() || !m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return;
    const std::int32_t active = m_ActiveFiles.back();
    FileSlot& slot = m_Slots[active];
    auto found = slot.globalToLocal.find(identifier.serializedFileIndex);
    if (found != slot.globalToLocal.end())
        fileID = found->second;
    else if (slot.file != nullptr)
    {
        // The file on top of the stack does not know the target's file yet, so a reference is
        // added to it. Both maps record the new ID, and the next object from that file then takes
        // the branch above.
        fileID = static_cast<std::int32_t>(slot.file->AddExternalReference(
            IndexToPathName(identifier.serializedFileIndex), 0, SerializedGUID{}));
        slot.globalToLocal[identifier.serializedFileIndex] = fileID;
        slot.localToGlobal[fileID] = identifier.serializedFileIndex;
    }
    else
        return;
    pathID = identifier.localIdentifierInFile;
}

bool PersistentObjectManager::InstanceIDToSerializedObjectIdentifier(std::int32_t instanceID,
                                                                     SerializedObjectIdentifier& identifier)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    return m_Remapper.InstanceIDToIdentifier(instanceID, identifier);
}

void PersistentObjectManager::MakeObjectUnpersistent(std::int32_t instanceID, int mode)
{
    // A loaded object that is not persistent needs no work. One that is not loaded continues,
    // because its mapping may still have to be removed.
    Object* object = FindObjectByInstanceID(instanceID);
    if (object != nullptr && !object->IsPersistent())
        return;
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    // Mode 1 also marks the object destroyed in its file; other modes drop only the mapping. This
    // has to precede RemoveInstanceID, after which the identifier could no longer be found.
    if (mode == 1 && m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        if (SerializedAssetFile* file = GetStreamLocked(identifier.serializedFileIndex))
            file->SetObjectDestroyed(identifier.localIdentifierInFile);
    m_Remapper.RemoveInstanceID(instanceID);
    if (object != nullptr)
        object->SetPersistent(false);
}

bool PersistentObjectManager::RemoveFileFromRemapper(const std::string& pathName)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, false);
    if (index < 0)
        return false;
    std::vector<std::int32_t> removed;
    // RemoveFile needs somewhere to report the removed IDs, but they are not used here. The slot
    // and an open file stay as they are, and true means only that the name was known.
    m_Remapper.RemoveFile(index, removed);
    return true;
}

void PersistentObjectManager::GetLoadedInstanceIDsOfFile(const std::string& pathName,
                                                         std::set<std::int32_t>& instanceIDs)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t index = PathNameToIndex(pathName, false);
    if (index < 0)
        return;
    std::vector<std::int32_t> mapped;
    m_Remapper.GetIDsOfFile(index, mapped);
    // The remapper also lists IDs whose objects are not in memory, so they are filtered here.
    // Results are added to the caller's set, which is not cleared.
    for (std::int32_t id : mapped)
        if (FindObjectByInstanceID(id) != nullptr)
            instanceIDs.insert(id);
}

// Tells whether ReadObject has something to produce, without reading the object: it is queued
// already, or its file offers it. The file may be opened to find out.
bool PersistentObjectManager::IsInstanceIDAvailable(std::int32_t instanceID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    if (IsQueuedForIntegration(instanceID))
        return true;
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return false;
    SerializedAssetFile* file = GetStreamLocked(identifier.serializedFileIndex);
    if (file == nullptr || !file->IsAvailable(identifier.localIdentifierInFile))
        return false;
    const ClassInfo* info = FindClassInfo(file->GetClassIDAtLocalID(identifier.localIdentifierInFile));
    // An abstract class, or one without a factory, cannot be instantiated even though its data is
    // in the file.
    return info != nullptr && !info->isAbstract && info->factory != nullptr;
}

Object* PersistentObjectManager::ReadObject(std::int32_t instanceID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    Object* integrated = nullptr;
    // When this answers true, the object it delivers is the result and the file is not read for
    // it.
    if (IntegrateEarly(instanceID, integrated))
        return integrated;
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return nullptr;
    SerializedAssetFile* file = GetStreamLocked(identifier.serializedFileIndex);
    if (file == nullptr)
        return nullptr;
    Object* object = nullptr;
    // The bracket makes this file the one that LocalIdentifierToInstanceID resolves against, and
    // postpones closing so that the file pointer survives the read. After EndFileRead a postponed
    // close may have happened, so the pointer is not used again.
    BeginFileRead(identifier.serializedFileIndex);
    file->ReadObjectData(identifier.localIdentifierInFile, instanceID, kCreateObjectDefault, true, object);
    EndFileRead();
    // Null as well when a script's constructor destroyed the object while it was read.
    if (object != nullptr)
        object->AwakeAfterLoad(1);
    return object;
}

bool PersistentObjectManager::RereadObjectFromFile(Object& object)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t instanceID = object.GetInstanceID();
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
    {
        ErrorString("Trying to reload asset from disk that is not stored on disk");
        return false;
    }
    SerializedAssetFile* file = GetStreamLocked(identifier.serializedFileIndex);
    if (file == nullptr)
    {
        ErrorString("Trying to reload asset but can't find object on disk");
        return false;
    }
    // Passing the existing object makes the read fill it in place, where ReadObject passes null to
    // get a new one.
    Object* target = &object;
    BeginFileRead(identifier.serializedFileIndex);
    file->ReadObjectData(identifier.localIdentifierInFile, instanceID, kCreateObjectDefault, true, target);
    EndFileRead();
    // The read answers no object when a script's constructor destroyed it.
    if (target == nullptr)
        return false;
    // Reached only after the null check above, since the reference would dangle if the object had
    // been destroyed during the read.
    object.AwakeAfterLoad(1);
    return true;
}

// --- The global manager ---

void CreatePersistentObjectManager()
{
    // The manager must exist before the hooks and the resolver are installed, because both lead
    // straight to it.
    gManager = MORVO_NEW(PlayerPersistentObjectManager, kMemManager)(2);
    SetPersistentObjectManagerHooks(&kHooks);
    SetFileLocalReferenceResolver(gManager);
}

void DestroyPersistentObjectManager()
{
    // Undoes the setup with the entry points first, so that nothing reaches the manager through
    // them while its destructor destroys waiting objects.
    SetFileLocalReferenceResolver(nullptr);
    SetPersistentObjectManagerHooks(nullptr);
    MORVO_DELETE(gManager, kMemManager);
    gManager = nullptr;
}

// Valid only between CreatePersistentObjectManager and DestroyPersistentObjectManager; the pointer
// is not checked.
PersistentObjectManager& GetPersistentObjectManager() { return *gManager; }
