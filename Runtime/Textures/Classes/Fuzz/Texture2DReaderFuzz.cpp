/*
 * Reads one byte string into fresh textures through four reader setups and checks that the data
 * each one keeps is consistent in itself. A round goes from reading to the size check, then the
 * wake-up, then a read-back of the first and last level; the first mismatch ends the run with its
 * message. The safe reader's type tree is built once and shared by later inputs. The runtime must
 * be started and a device set before the first input, since textures come from the class registry.
 */
#include "Runtime/Textures/Classes/Fuzz/Texture2DReaderFuzz.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/TextureFormat.h"

#include <vector>

namespace
{
Texture2D* NewTexture()
{
    return static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
}

// Built on first use from a throwaway texture, so the object classes must be registered by then.
// Later calls return the same static tree.
const TypeTree& TextureTree()
{
    static const TypeTree tree = [] {
        TypeTree made;
        Texture2D* texture = NewTexture();
        GenerateTypeTree(*texture, made, 0);
        DeleteObject(texture);
        return made;
    }();
    return tree;
}

// The template argument and the option flag both state the byte order and have to agree. The
// memory reader is attached before the transfer and ended after it, while `bytes` is still alive.
void ReadStreamed(Texture2D& texture, const ByteArray& bytes, bool swapped)
{
    MemoryStreamReader reader(bytes);
    if (swapped)
    {
        StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        texture.VirtualRedirectTransfer(transfer);
        transfer.GetCachedReader().End();
    }
    else
    {
        StreamedBinaryRead<false> transfer(0);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        texture.VirtualRedirectTransfer(transfer);
        transfer.GetCachedReader().End();
    }
}

void ReadSafe(Texture2D& texture, const ByteArray& bytes, bool swapped)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), TextureTree(), swapped ? TransferOptions::ByteSwapped : 0);
    texture.VirtualRedirectTransfer(transfer);
    transfer.End();
}

// What the kept data must agree with; empty when it does.
const char* CheckKeptData(const Texture2D& texture)
{
    if (!texture.HasImageData())
        return nullptr;
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    if (width < 0 || height < 0 || width > 10000 || height > 10000)
        return "kept data with a size InitTexture refuses";
    // Checked before the sizes below are computed from the format.
    if (!IsValidTextureFormat(texture.GetTextureFormat()))
        return "kept data with an invalid format";
    const std::int64_t imageSize = texture.HasMipMap()
                                       ? CalculateImageMipMapSize(width, height, texture.GetTextureFormat())
                                       : CalculateImageSize(width, height, texture.GetTextureFormat());
    if (imageSize != texture.GetCompleteImageSize())
        return "kept data whose stored image size is not the shape's";
    // The product is 64-bit, so a large image count does not wrap it as an int would. A 4 by 4
    // RGBA32 texture without mips needs 64 bytes per image, so 128 with two images.
    if (imageSize * texture.GetImageCount() != texture.GetImageDataSize())
        return "kept data whose byte count is not the stored images";
    return nullptr;
}
} // namespace

std::string RunTexture2DReaderFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    // Odd kinds are byte-swapped, and kinds 2 and 3 use the safe reader. A new texture per kind
    // keeps one reader's data from hiding a refusal by the next.
    for (int kind = 0; kind < 4; ++kind)
    {
        Texture2D* texture = NewTexture();
        if (kind < 2)
            ReadStreamed(*texture, bytes, kind == 1);
        else
            ReadSafe(*texture, bytes, kind == 3);
        // Comes before the wake-up, so that a wrong size is reported by its message and not met
        // first in the upload.
        if (const char* fault = CheckKeptData(*texture))
        {
            DeleteObject(texture);
            return fault;
        }
        // Woken as a load wakes it: the upload reads every byte it is given.
        texture->AwakeAfterLoad(1);
        if (texture->HasImageData())
        {
            const int mipCount = texture->CountDataMipmaps();
            for (int mip : {0, mipCount - 1})
            {
                const int levelWidth = std::max(texture->GetDataWidth() >> mip, 1);
                // A side never drops below one texel: at level 3 of an 8 by 6 texture, 6 >> 3 is 0
                // and becomes 1. The buffer holds exactly one level, with no slack for a write
                // past its end.
                const int levelHeight = std::max(texture->GetDataHeight() >> mip, 1);
                std::vector<ColorRGBA8> pixels(std::size_t(levelWidth) * std::size_t(levelHeight));
                texture->GetPixels32(mip, pixels.data(), int(pixels.size()));
            }
        }
        DeleteObject(texture);
    }
    return std::string();
}

void StartTexture2DFuzzRuntime()
{
    // The static's initialiser runs these steps once, and later calls do nothing. The registry is
    // created before the classes register in it, and they are initialised after that.
    static const bool started = [] {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        SceneObjects::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        RegisterAllClasses();
        InitializeAllClasses();
        InitializeMessageHandler();
        InitializeManagerContextClassIDs();
        CreatePersistentObjectManager();
        TextureClasses::InstallHooks();
        Texture::ResetGlobalSettings();
        return true;
    }();
    (void)started;
}
