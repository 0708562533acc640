#pragma once

// The one owner of open serialized files: path table with stable indices, on-demand opening,
// the mapping between (file, local ID) pairs and instance IDs, and loading through the object
// core's seam.
#include "Runtime/Serialization/PoolNodeAllocator.h"
#include "Runtime/Serialization/Remapper.h"
#include "Runtime/Serialization/SerializedFile.h"
#include "Runtime/Serialization/TransferBase.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class AwakeQueue;

// The manager's lock. Recursive for callers that hold it across several calls (Lock/Unlock), but
// a nested acquisition by the holding thread is an inline owner check, not a second mutex call:
// reading one object re-enters the manager for every reference it resolves.
class LoadingManagerLock
{
public:
    void lock()
    {
        if (HeldByThisThread())
        {
            ++m_Depth;
            return;
        }
        m_Mutex.lock();
        m_Owner.store(ThreadToken(), std::memory_order_relaxed);
        m_Depth = 1;
    }
    void unlock()
    {
        if (--m_Depth != 0)
            return;
        m_Owner.store(nullptr, std::memory_order_relaxed);
        m_Mutex.unlock();
    }
    // Only the holding thread ever stores its own token, so a stale read can never match it.
    bool HeldByThisThread() const { return m_Owner.load(std::memory_order_relaxed) == ThreadToken(); }

private:
    static const void* ThreadToken()
    {
        static thread_local char token;
        return &token;
    }
    std::mutex m_Mutex;
    std::atomic<const void*> m_Owner{nullptr};
    int m_Depth = 0; // touched by the holder only
};

// Progress of a batch load: every handled instance ID is one step of done towards total, and the
// output (when given) receives done x weight / total (1 when total is 0).
struct LoadProgress
{
    float* output = nullptr;
    float weight = 1.0f;
    float total = 0.0f;
    float done = 0.0f;
    void Step(float count = 1.0f);
};

class PersistentObjectManager : public FileLocalReferenceResolver
{
public:
    explicit PersistentObjectManager(int cacheBlockCount);
    ~PersistentObjectManager() override;

    virtual std::int32_t InsertFileIdentifier(const ExternalReference& reference, bool create) = 0;
    virtual std::int32_t PathNameToIndex(const std::string& pathName, bool create) = 0;
    virtual std::string IndexToPathName(std::int32_t index) const = 0;
    virtual ExternalReference IndexToFileIdentifier(std::int32_t index) const = 0;

    void Lock() { m_MainLock.lock(); }
    void Unlock() { m_MainLock.unlock(); }
    void PrepareInstanceIDs();

    // Serialized files are opened only inside this folder (after path remaps); paths that leave
    // it or name anything but a regular file are refused. Empty: no confinement.
    void SetDataFolder(const std::string& folder);
    // Images larger than this are refused (reported) and left absent. The default is what an
    // SInt32 offset can address.
    void SetMaximumResourceImageSize(std::uint64_t bytes);

    SerializedAssetFile* GetStream(std::int32_t fileIndex);
    // The open file of a path (added to the table), opened when needed; null when it cannot be.
    // The pointer is valid until the file is closed or its slot replaced.
    SerializedAssetFile* GetSerializedFile(const std::string& pathName);
    bool IsFileOpen(const std::string& pathName);
    int GetSerializedClassID(const std::string& pathName, std::int32_t localID);
    void SetPathRemap(const std::string& pathName, const std::string& actualPath);
    std::string RemapPath(const std::string& pathName) const;
    bool LoadStreamFromMemory(const std::string& pathName, const dynamic_array<std::uint8_t*>& blocks,
                              std::uint32_t baseOffset, std::size_t size);
    // Files handed over by their owner (bundles, level loading): the file path is the caller's,
    // not a path read from data, so it is not confined to the data folder.
    bool LoadExternalStream(const std::string& pathName, const std::string& filePath);
    bool LoadStreamWithOffset(const std::string& pathName, const std::string& filePath, std::uint32_t openFlags,
                              std::uint32_t baseOffset);
    bool IsStreamLoaded(const std::string& pathName);
    void UnloadStream(const std::string& pathName);
    void UnloadUnusedSerializedFiles();

    std::int32_t InstanceIDFromPathAndLocalID(const std::string& pathName, std::int32_t localID);
    std::int32_t LocalIdentifierToInstanceID(std::int32_t fileID, std::int32_t pathID);
    void InstanceIDToLocalIdentifier(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID);
    bool InstanceIDToSerializedObjectIdentifier(std::int32_t instanceID, SerializedObjectIdentifier& identifier);
    void MakeObjectUnpersistent(std::int32_t instanceID, int mode);
    bool RemoveFileFromRemapper(const std::string& pathName);
    void GetLoadedInstanceIDsOfFile(const std::string& pathName, std::set<std::int32_t>& instanceIDs);
    bool IsInstanceIDAvailable(std::int32_t instanceID);
    Object* ReadObject(std::int32_t instanceID);
    bool RereadObjectFromFile(Object& object);

    // Loading thread. Objects are produced unregistered, read with the threaded-load option and
    // get ThreadAwake there; they wait in the integration list until the main thread integrates
    // them (register, then AwakeAfterLoad mode 3).
    Object* ReadObjectThreaded(std::int32_t instanceID);
    void LoadObjectsThreaded(const std::int32_t* instanceIDs, int count, LoadProgress& progress);
    // 0 when the file was read, 1 when it cannot be opened (or its local IDs do not fit an
    // instance-ID range). Count -1 reads every object of the file and ignores the arrays.
    int LoadFileCompletelyThreaded(const std::string& pathName, const std::int32_t* localIDs,
                                   std::int32_t* instanceIDs, int count, bool preallocateIDs, LoadProgress& progress);
    void AllowIntegrationAndWait();

    // Main thread.
    void IntegrateThreadedObjects(double timeLimitSeconds);
    void IntegrateAllThreadedObjects();
    void AwakeQueuedObjects(AwakeQueue& queue);
    bool HasThreadedObjectsToIntegrate();

    void MoveThreadedObjectsToAwakeQueue(AwakeQueue& queue);
    bool IsQueuedForIntegration(std::int32_t instanceID);
    void RemoveAlreadyLoadedIDs(std::int32_t* instanceIDs, int count);

    // FileLocalReferenceResolver: references of the file whose objects are being read.
    std::int32_t FileLocalToInstanceID(std::int32_t fileID, std::int32_t pathID) override
    {
        return LocalIdentifierToInstanceID(fileID, pathID);
    }
    void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) override
    {
        InstanceIDToLocalIdentifier(instanceID, fileID, pathID);
    }

protected:
    // Called by the path table when a new index is handed out.
    void AddFileSlot();
    LoadingManagerLock m_MainLock;

private:
    struct IntegrationEntry
    {
        std::int32_t instanceID = 0;
        Object* object = nullptr;
        bool completed = false;
    };
    using IntegrationList = std::list<IntegrationEntry, PoolNodeAllocator<IntegrationEntry>>;
    using IntegrationIndex = std::map<std::int32_t, IntegrationList::iterator, std::less<std::int32_t>,
                                      PoolNodeAllocator<std::pair<const std::int32_t, IntegrationList::iterator>>>;

    struct FileSlot
    {
        SerializedAssetFilePtr file;
        std::map<std::int32_t, std::int32_t> globalToLocal;
        std::map<std::int32_t, std::int32_t> localToGlobal;
    };
    enum class OpenCheck
    {
        Ok,
        Missing,
        Refused, // reported
    };
    OpenCheck ConfineToDataFolder(const std::string& path, const std::string& nameForMessages,
                                  std::string& resolvedPath) const;
    bool ResolveOpenPath(const std::string& pathName, std::string& actualPath) const;
    void ReportRefusalOnce(const std::string& nameForMessages, const char* reason) const;
    void LoadResourceImages(const std::string& actualPath, ResourceImageSet& images);
    std::shared_ptr<const std::uint8_t> ReadResourceImage(const std::string& path, std::size_t size);
    // GetStream for callers that hold the main lock.
    SerializedAssetFile* GetStreamLocked(std::int32_t fileIndex);
    void FillFileIDMaps(std::int32_t fileIndex);
    // A file being read on this thread (a script the read runs may unload it) is closed when the
    // read is over.
    void CloseFile(std::int32_t fileIndex);
    bool IsFileBeingRead(std::int32_t fileIndex) const;
    void BeginFileRead(std::int32_t fileIndex) { m_ActiveFiles.push_back(fileIndex); }
    void EndFileRead();
    bool OpenStreamFromPath(const std::string& pathName, const std::string& filePath, std::uint32_t openFlags,
                            std::uint32_t baseOffset);
    void AddStreamName(const std::string& pathName);

    // Threaded loading (integration lock inside).
    IntegrationEntry* QueueForIntegration(std::int32_t instanceID);
    void CompleteIntegrationEntry(IntegrationEntry* entry, Object* object);
    void ReadObjectOnLoadingThread(SerializedAssetFile& file, std::int32_t fileIndex, std::int32_t localID,
                                   std::int32_t instanceID, bool persistent);
    bool IsSinglyLoaded(std::int32_t instanceID);
    void ClearSinglyLoaded();
    // True when the ID was waiting; object is then the integrated object (null when none was read).
    bool IntegrateEarly(std::int32_t instanceID, Object*& object);

    std::mutex m_StreamNameLock;
    std::vector<FileSlot> m_Slots;
    Remapper* m_RemapperStorage;
    Remapper& m_Remapper;
    std::map<std::string, std::string, bool (*)(const std::string&, const std::string&)> m_PathRemaps;
    std::vector<std::int32_t> m_ActiveFiles;
    std::vector<std::int32_t> m_ClosesAfterRead;
    std::vector<std::string> m_StreamNames;
    std::string m_DataFolder;
    // In-memory image bytes by path, kept for the manager's lifetime: arrays of loaded objects
    // point into them without owning them, so closing or replacing a file must not free them.
    // The size is the retained copy's own: a file that grew on disk since is still read from the copy.
    struct RetainedImage
    {
        std::shared_ptr<const std::uint8_t> bytes;
        std::size_t size = 0;
    };
    std::map<std::string, RetainedImage> m_RetainedImages;
    // Paths already reported as refused, so a file that stays refused is reported once.
    mutable std::set<std::string> m_ReportedRefusals;
    std::uint64_t m_MaximumResourceImageSize;
    int m_CacheBlockCount;
    bool m_FilledTypeConversions = false;

    // Guarded by the integration lock. The pools are declared before the containers they serve.
    std::recursive_mutex m_IntegrationLock;
    std::unique_ptr<BlockPool> m_IntegrationListPool;
    std::unique_ptr<BlockPool> m_IntegrationIndexPool;
    IntegrationList m_IntegrationList;
    IntegrationIndex m_IntegrationIndex;
    std::set<std::int32_t> m_SinglyLoaded;
    // Written under the integration lock; read without it by the per-frame step's early exit.
    std::atomic<bool> m_IntegrationAllowed{false};
    // The index's size, written under the integration lock; read without it by IntegrateEarly.
    std::atomic<std::size_t> m_IntegrationWaiting{0};
};

// The player's manager: an exact, case-sensitive path table.
class PlayerPersistentObjectManager : public PersistentObjectManager
{
public:
    explicit PlayerPersistentObjectManager(int cacheBlockCount) : PersistentObjectManager(cacheBlockCount) {}
    std::int32_t InsertFileIdentifier(const ExternalReference& reference, bool create) override
    {
        return PathNameToIndex(reference.pathName, create);
    }
    std::int32_t PathNameToIndex(const std::string& pathName, bool create) override;
    std::string IndexToPathName(std::int32_t index) const override;
    ExternalReference IndexToFileIdentifier(std::int32_t index) const override;

private:
    // Looked up for every object a caller asks for by path: hashed, not ordered.
    std::unordered_map<std::string, std::int32_t> m_PathToIndex;
    std::vector<std::string> m_IndexToPath;
};

// Creates the global manager (cache block count 2), installs it as the object core's loader and
// as the file-local reference resolver.
void CreatePersistentObjectManager();
void DestroyPersistentObjectManager();
PersistentObjectManager& GetPersistentObjectManager();
bool IsBuiltinResourcePathName(const std::string& pathName);
