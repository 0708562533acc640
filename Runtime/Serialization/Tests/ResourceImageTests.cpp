#include "Runtime/Serialization/Tests/PersistentManagerFixture.h"

#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"

#include <filesystem>
#include <fstream>

namespace
{
constexpr int kImageClass = 22;

// Samples in the in-memory image "res", a block in the streamed image "resS" (only its range is
// recorded, as classes that stream their data later do), and a value after both.
class ImageObject : public Object
{
public:
    ImageObject(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    int GetClassIDVirtual() const override { return kImageClass; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    dynamic_array<float> samples;
    std::vector<std::uint8_t> streamed; // never filled from the image: only the range is kept
    std::int32_t streamedOffset = -1;
    std::int32_t streamedCount = -1;
    std::int32_t tail = 0;
};

template <typename TransferFunction>
void ImageObject::Transfer(TransferFunction& transfer)
{
    TransferThroughResourceImage(transfer, samples, "m_Samples", kResourceImageDefault);
    TransferThroughResourceImage(transfer, streamed, "m_Streamed", kResourceImageStreamed);
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>>)
    {
        streamedOffset = transfer.LastResourceOffset();
        streamedCount = transfer.LastResourceCount();
    }
    transfer.Transfer(tail, "m_Tail");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ImageObject)

Object* ProduceImageObject(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ImageObject, label)(label, mode);
}

void RegisterImageClass()
{
    RegisterClassInfo({kImageClass, ClassID::Object, "ImageObject", static_cast<int>(sizeof(ImageObject)),
                       &ProduceImageObject, false});
}

class ResourceImageTest : public PersistentManagerTest
{
protected:
    void RegisterExtraClassCallbacks() override
    {
        RegisterClassCallbacks(kImageClass, &RegisterImageClass, nullptr, nullptr, nullptr);
    }

    // Objects (local ID i + 1) with samples {i, i + 0.5, ...} of the given lengths; the file and
    // its "res" and "resS" images go into the data folder.
    void WriteImageFile(const std::string& path, const std::vector<int>& lengths)
    {
        TestResourceImages images;
        SetTestResourceImageSink(&images);
        TestSerializedFile description;
        for (std::size_t i = 0; i < lengths.size(); ++i)
        {
            ImageObject source(kMemBaseObject, kCreateObjectDefault);
            for (int k = 0; k < lengths[i]; ++k)
                source.samples.push_back(static_cast<float>(i) + 0.5f * static_cast<float>(k));
            for (int k = 0; k < lengths[i] * 3; ++k)
                source.streamed.push_back(7);
            source.tail = 1000 + static_cast<int>(i);
            TestFileObject entry;
            entry.localID = static_cast<std::int32_t>(i + 1);
            entry.classID = kImageClass;
            WriteObjectToMemory(entry.data, source, 0);
            description.objects.push_back(std::move(entry));
        }
        SetTestResourceImageSink(nullptr);
        WriteDataFile(path, WriteSerializedFile(description));
        WriteDataFile(path + ".res", images.images[kResourceImageDefault]);
        WriteDataFile(path + ".resS", images.images[kResourceImageStreamed]);
    }

    ImageObject* LoadImageObject(const std::string& path, std::int32_t localID)
    {
        Object* object = LoadObject(GetPersistentObjectManager().InstanceIDFromPathAndLocalID(path, localID));
        return static_cast<ImageObject*>(object);
    }

    static void ExpectSamples(const ImageObject& object, int index, int length)
    {
        ASSERT_EQ(static_cast<std::size_t>(length), object.samples.size());
        EXPECT_FALSE(object.samples.owns_data());
        for (int k = 0; k < length; ++k)
            EXPECT_FLOAT_EQ(static_cast<float>(index) + 0.5f * static_cast<float>(k), object.samples[k]);
        EXPECT_EQ(1000 + index, object.tail);
    }
};
} // namespace

TEST_F(ResourceImageTest, ArraysPointIntoTheImagesBesideTheFile)
{
    WriteImageFile("sharedassets0.assets", {5, 0, 300});
    SerializationLogCapture capture;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        ImageObject* object = LoadImageObject("sharedassets0.assets", i + 1);
        ASSERT_NE(nullptr, object);
        ExpectSamples(*object, i, i == 1 ? 0 : (i == 0 ? 5 : 300));
        // The streamed image's range is recorded; its bytes are not in memory.
        EXPECT_TRUE(object->streamed.empty());
        EXPECT_EQ(i == 1 ? 0 : 3 * (i == 0 ? 5 : 300), object->streamedCount);
        EXPECT_EQ(0, object->streamedOffset % 16);
    }
    EXPECT_TRUE(capture.Texts().empty());
    const SerializedAssetFile* file = GetPersistentObjectManager().GetStream(
        GetPersistentObjectManager().PathNameToIndex("sharedassets0.assets", false));
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(nullptr, file->GetResourceImage(kResourceImageGPU).data); // no "resG" beside it
    EXPECT_EQ(nullptr, file->GetResourceImage(kResourceImageStreamed).data);
    EXPECT_NE(0u, file->GetResourceImage(kResourceImageStreamed).size);
}

TEST_F(ResourceImageTest, ImageBytesOutliveClosedAndReplacedFiles)
{
    WriteImageFile("level0", {64});
    WriteImageFile("level1", {8});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    ImageObject* first = LoadImageObject("level0", 1);
    ASSERT_NE(nullptr, first);
    manager.UnloadUnusedSerializedFiles();
    EXPECT_FALSE(manager.IsFileOpen("level0"));
    ExpectSamples(*first, 0, 64);

    // Reopened: the same bytes serve the new file.
    ImageObject* again = LoadImageObject("level0", 1);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(first->samples.data(), again->samples.data());

    // The slot replaced by a stream: objects read from the old file keep valid arrays.
    SerializationLogCapture capture;
    ASSERT_TRUE(manager.LoadExternalStream("level0", (m_Root / "Data" / "level1").string()));
    EXPECT_TRUE(capture.Contains("Tryng to load a stream which is already loaded."));
    ExpectSamples(*first, 0, 64);
    ExpectSamples(*again, 0, 64);
    // The reread object carries the first one's instance ID, so the tear-down would find only
    // one of them: both go here, the registered ID with the first.
    DeleteObject(again);
    DestroyAndFreeObject(first);
}

TEST_F(ResourceImageTest, BadImagesAreRefusedOrReported)
{
    WriteImageFile("level0", {4});
    WriteImageFile("level1", {4});
    WriteImageFile("level2", {4});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::filesystem::path data = m_Root / "Data";
    // Too large: a sparse image past the cap is refused before anything is read.
    std::filesystem::resize_file(data / "level0.res", 0x80000000ull);
    // Leaving the data folder through a link.
    std::filesystem::rename(data / "level1.res", m_Root / "outside.res");
    std::filesystem::create_symlink(m_Root / "outside.res", data / "level1.res");
    // Too small for the ranges its file names.
    std::filesystem::resize_file(data / "level2.res", 8);
    struct Case
    {
        const char* name;
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"larger than the cap", "level0", "it is not loaded"},
        {"outside the data folder", "level1", "leaves the data folder"},
        {"range past the image", "level2", "Resource image range out of bounds"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SerializationLogCapture capture;
        ImageObject* object = LoadImageObject(c.path, 1);
        ASSERT_NE(nullptr, object); // the object is read, its samples stay empty
        EXPECT_TRUE(object->samples.empty());
        EXPECT_EQ(1000, object->tail);
        EXPECT_EQ(1, capture.CountContaining(c.message));
    }
    manager.SetMaximumResourceImageSize(4);
    SerializationLogCapture capture;
    WriteImageFile("level3", {4});
    ImageObject* object = LoadImageObject("level3", 1);
    ASSERT_NE(nullptr, object);
    EXPECT_TRUE(object->samples.empty());
    EXPECT_TRUE(capture.Contains("is larger than 4 bytes"));
}

TEST_F(ResourceImageTest, AnImageThatGrewOnDiskIsReadFromItsRetainedCopyWithItsOwnSize)
{
    WriteImageFile("level0", {64, 4});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    ImageObject* first = LoadImageObject("level0", 1);
    ASSERT_NE(nullptr, first);
    manager.UnloadUnusedSerializedFiles();
    ASSERT_FALSE(manager.IsFileOpen("level0"));

    // The file and its image are replaced by larger ones: the second object's range now reaches
    // far past the copy kept from the first opening.
    WriteImageFile("level0", {64, 20000});
    SerializationLogCapture capture;
    ImageObject* second = LoadImageObject("level0", 2);
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(second->samples.empty());
    EXPECT_EQ(1001, second->tail);
    EXPECT_EQ(1, capture.CountContaining("Resource image range out of bounds"));
    ExpectSamples(*first, 0, 64);
}
