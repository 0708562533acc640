/*
 * Decodes a JPEG held in memory into a texture, or into an RGBA scratch buffer when compress is
 * set, and encodes an image to JPEG bytes. Both directions drive libjpeg through small callback
 * structs that sit between the library and plain memory. A library error leaves by longjmp to the
 * setjmp in the public function, so what must be released is kept in a per-thread state struct and
 * not in locals of the skipped frames. File rows run top down and image rows bottom up, so both
 * directions flip them.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/DecodedImageBuffer.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
// The standard error manager with an error exit that returns to the caller instead of ending the
// process: it prints the library's message and jumps back.
struct JpegErrorManager
{
    // Must stay the first member: JpegErrorExit casts the library's err pointer straight back to
    // the whole struct.
    jpeg_error_mgr standard;
    std::jmp_buf returnPoint;
};

void JpegErrorExit(j_common_ptr info)
{
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->output_message)(info);
    // The library expects error_exit not to return. The jump runs no destructors in the frames it
    // leaves, so nothing between the setjmp and here may own memory through a local.
    std::longjmp(manager->returnPoint, 1);
}


// A libjpeg source over one block of memory. publicPart comes first because info->src is cast back
// to this type, and endOfImage is a member because the library reads it after the fill call has
// returned.
struct JpegMemorySource
{
    jpeg_source_mgr publicPart;
    JOCTET endOfImage[2];
};

void JpegSourceNothing(j_decompress_ptr) {}

// Runs when the input is used up. It feeds a made-up end-of-image marker so that a file cut off in
// its picture data can still finish, and TRUE tells the library not to suspend.
boolean JpegFillInputBuffer(j_decompress_ptr info)
{
    JpegMemorySource* source = reinterpret_cast<JpegMemorySource*>(info->src);
    WARNMS(info, JWRN_JPEG_EOF);
    source->endOfImage[0] = 0xFF;
    source->endOfImage[1] = JPEG_EOI;
    source->publicPart.next_input_byte = source->endOfImage;
    source->publicPart.bytes_in_buffer = 2;
    return TRUE;
}

// A skip longer than the buffered data runs on through the made-up markers. With 4 bytes left and
// a skip of 10, count drops to 6, 4 and 2 over three refills, then the last 2 bytes are stepped
// over and the buffer is empty.
void JpegSkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    while (count > static_cast<long>(source->bytes_in_buffer))
    {
        count -= static_cast<long>(source->bytes_in_buffer);
        JpegFillInputBuffer(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

struct JpegReadState
{
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    std::uint8_t* temporary = nullptr;
    // Input length, which caps the pixels a header may claim: 100 bytes allow 100 * 4096 + 65536 =
    // 475136 pixels, so 689 x 689 passes and 690 x 690 is refused.
    std::size_t dataSize = 0;
};

// What decoding the declared picture may take: every coefficient of every component (a progressive
// file keeps them all) and room for the row buffers. Past it the library stops with an error
// instead of allocating.
long JpegMemoryBudget(const jpeg_decompress_struct& info)
{
    // For 1024 x 1024 with three unsubsampled components this is 128 * 128 * 3 blocks of 128
    // bytes, or 6 MiB, and the function returns 22 MiB.
    std::uint64_t coefficients = 0;
    for (int i = 0; i < info.num_components; ++i)
        coefficients += std::uint64_t(info.comp_info[i].width_in_blocks) * info.comp_info[i].height_in_blocks *
                        sizeof(JBLOCK);
    constexpr std::uint64_t kRowBuffers = std::uint64_t(16) << 20;
    return long(coefficients + kRowBuffers);
}

bool DecodeJpegRows(JpegReadState& state, TextureImageSink& texture, bool compress)
{
    jpeg_decompress_struct& info = state.info;
    jpeg_read_header(&info, TRUE);
    // Check the declared size and layout before the library sizes anything for them: a progressive
    // file makes it hold the coefficients of the whole picture, for every component.
    if (!DecodedImageSizeIsSane(info.image_width, info.image_height) || info.image_width > kMaxTextureSize ||
        info.image_height > kMaxTextureSize || (info.num_components != 1 && info.num_components != 3))
        return false;
    // Every 8 x 8 block costs at least a few bits; allow a generous 4096 pixels per input byte
    // (truncated files still pass) so that a tiny file cannot claim a huge picture.
    if (std::uint64_t(info.image_width) * info.image_height > std::uint64_t(state.dataSize) * 4096 + 65536)
        return false;
    // The block counts in comp_info are known once the header is read, and jpeg_start_decompress
    // allocates the large arrays, so the limit has to be set between the two.
    info.mem->max_memory_to_use = JpegMemoryBudget(info);
    jpeg_start_decompress(&info);
    int components = info.output_components;
    std::uint64_t rowBytes = std::uint64_t(info.output_width) * components;
    if (rowBytes > 0x7FFFFFFF || (components != 3 && components != 1) ||
        !DecodedImageSizeIsSane(info.output_width, info.output_height))
        return false;
    int width = int(info.output_width), height = int(info.output_height);
    TextureFormat format = compress ? kTexFormatDXT1 : kTexFormatRGB24;
    if (!SinkHoldsImage(texture, width, height, format) &&
        !texture.InitTexture(width, height, format, texture.HasMipMap(), 1))
        return false;
    std::uint8_t* base;
    std::size_t pitch;
    int outBytes = compress ? 4 : 3;
    if (compress)
    {
        // Kept in state so that LoadJPEGIntoTexture can hand it over or free it even if a later
        // row raises an error.
        state.temporary = AllocateDecodedImageBuffer(width, height, texture.HasMipMap());
        base = state.temporary;
        pitch = std::size_t(width) * 4;
    }
    else
    {
        ImageReference image = texture.GetImageReference();
        base = image.GetImageData();
        pitch = std::size_t(image.GetRowBytes());
    }
    if (base == nullptr)
        return false;
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               JDIMENSION(rowBytes), 1);
    while (info.output_scanline < info.output_height)
    {
        int fileRow = int(info.output_scanline);
        if (jpeg_read_scanlines(&info, row, 1) != 1)
            break;
        // Flips vertically: with height 4, file row 0 lands in image row 3 and file row 3 in image
        // row 0.
        std::uint8_t* out = base + std::size_t(height - 1 - fileRow) * pitch;
        const JSAMPLE* in = row[0];
        for (int x = 0; x < width; ++x, out += outBytes)
        {
            // This library delivers red, green, blue; grey repeats its value.
            const JSAMPLE* p = in + x * components;
            out[0] = p[0];
            out[1] = components == 3 ? p[1] : p[0];
            out[2] = components == 3 ? p[2] : p[0];
            if (compress)
                out[3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}
} // namespace

// Points the decompressor at the caller's memory without copying, so data must outlive the decode.
// A source that already exists is reused and must have been created here, because
// JpegFillInputBuffer writes to the endOfImage bytes behind it.
void SetupJPEGMemorySource(jpeg_decompress_struct* decompressor, const void* data, std::size_t size)
{
    if (decompressor->src == nullptr)
        decompressor->src = static_cast<jpeg_source_mgr*>((*decompressor->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(decompressor), JPOOL_PERMANENT, sizeof(JpegMemorySource)));
    jpeg_source_mgr* source = decompressor->src;
    source->init_source = JpegSourceNothing;
    source->fill_input_buffer = JpegFillInputBuffer;
    source->skip_input_data = JpegSkipInputData;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = JpegSourceNothing;
    source->next_input_byte = static_cast<const JOCTET*>(data);
    source->bytes_in_buffer = size;
}

bool LoadJPEGIntoTexture(TextureImageSink& texture, const void* data, std::size_t size, bool compress,
                         std::uint8_t** temporary)
{
    if (data == nullptr || size == 0)
        return false;
    static thread_local JpegReadState state;
    // The state outlives the call, so the pointer from the previous image is cleared; otherwise it
    // could be freed or handed out twice.
    state.temporary = nullptr;
    state.dataSize = size;
    // err has to be in place before jpeg_create_decompress, which clears most of the struct and
    // may already report an error.
    state.info.err = jpeg_std_error(&state.errors.standard);
    state.errors.standard.error_exit = JpegErrorExit;
    bool ok = false;
    // An error jumps back here with 1 and skips the block. ok is assigned only after
    // DecodeJpegRows returns, so it is still false in that case.
    if (setjmp(state.errors.returnPoint) == 0)
    {
        jpeg_create_decompress(&state.info);
        SetupJPEGMemorySource(&state.info, data, size);
        ok = DecodeJpegRows(state, texture, compress);
    }
    jpeg_destroy_decompress(&state.info);
    // A caller that passes temporary takes over the buffer, on failure as well; the pointer is
    // null when none was allocated.
    if (temporary != nullptr)
        *temporary = state.temporary;
    else
        FreeDecodedImageBuffer(state.temporary);
    return ok;
}

namespace
{
struct JpegMemoryDestination
{
    jpeg_destination_mgr publicPart;
    JOCTET* buffer;
    dynamic_array<std::uint8_t>* output;
    std::size_t usedInLastFill;
};

void JpegInitDestination(j_compress_ptr info)
{
    JpegMemoryDestination* d = reinterpret_cast<JpegMemoryDestination*>(info->dest);
    d->publicPart.next_output_byte = d->buffer;
    d->publicPart.free_in_buffer = kJPEGOutputChunkBytes;
}

// The library calls this with the buffer full, so the whole chunk is appended without looking at
// free_in_buffer.
boolean JpegEmptyOutputBuffer(j_compress_ptr info)
{
    JpegMemoryDestination* d = reinterpret_cast<JpegMemoryDestination*>(info->dest);
    AppendBytesToArray(*d->output, d->buffer, kJPEGOutputChunkBytes);
    d->publicPart.next_output_byte = d->buffer;
    d->publicPart.free_in_buffer = kJPEGOutputChunkBytes;
    return TRUE;
}

// Called from jpeg_finish_compress. It just records how much of the chunk is filled;
// ConvertImageToJPGBuffer appends that tail.
void JpegTermDestination(j_compress_ptr info)
{
    JpegMemoryDestination* d = reinterpret_cast<JpegMemoryDestination*>(info->dest);
    d->usedInLastFill = kJPEGOutputChunkBytes - d->publicPart.free_in_buffer;
}

struct JpegWriteState
{
    jpeg_compress_struct info;
    JpegErrorManager errors;
    JOCTET* buffer = nullptr;
    Image* converted = nullptr;
};

void JpegReportError(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    ErrorString(message);
}
} // namespace

bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& bytes, int quality)
{
    if (image.GetImageData() == nullptr)
        return false;
    static thread_local JpegWriteState state;
    // This library reads red, green, blue, so the rows are converted to RGB24.
    state.converted = new Image(image.GetWidth(), image.GetHeight(), kTexFormatRGB24);
    if (state.converted->GetImageData() == nullptr)
    {
        delete state.converted;
        return false;
    }
    BlitImage(*state.converted, image, 0);
    state.buffer = static_cast<JOCTET*>(MORVO_MALLOC_ALIGNED(kMemMallocFree, kJPEGOutputChunkBytes, 16));
    state.info.err = jpeg_std_error(&state.errors.standard);
    state.errors.standard.error_exit = JpegErrorExit;
    state.errors.standard.output_message = JpegReportError;
    bool ok = false;
    if (setjmp(state.errors.returnPoint) == 0)
    {
        jpeg_create_compress(&state.info);
        JpegMemoryDestination* d = static_cast<JpegMemoryDestination*>((*state.info.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&state.info), JPOOL_PERMANENT, sizeof(JpegMemoryDestination)));
        d->buffer = state.buffer;
        d->output = &bytes;
        d->usedInLastFill = 0;
        d->publicPart.init_destination = JpegInitDestination;
        d->publicPart.empty_output_buffer = JpegEmptyOutputBuffer;
        d->publicPart.term_destination = JpegTermDestination;
        state.info.dest = &d->publicPart;
        state.info.image_width = JDIMENSION(image.GetWidth());
        state.info.image_height = JDIMENSION(image.GetHeight());
        state.info.input_components = 3;
        state.info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, and the quality call rescales the tables that the
        // defaults install, so this order matters.
        jpeg_set_defaults(&state.info);
        jpeg_set_quality(&state.info, quality, FALSE);
        jpeg_start_compress(&state.info, TRUE);
        int height = image.GetHeight();
        while (state.info.next_scanline < state.info.image_height)
        {
            JSAMPROW row = state.converted->GetRowPtr(height - 1 - int(state.info.next_scanline));
            jpeg_write_scanlines(&state.info, &row, 1);
        }
        jpeg_finish_compress(&state.info);
        // usedInLastFill is set during jpeg_finish_compress, and d lives in the library's pool, so
        // the tail is copied between finishing and jpeg_destroy_compress.
        AppendBytesToArray(bytes, state.buffer, d->usedInLastFill);
        ok = true;
    }
    jpeg_destroy_compress(&state.info);
    MORVO_FREE(kMemMallocFree, state.buffer);
    delete state.converted;
    state.converted = nullptr;
    return ok;
}
