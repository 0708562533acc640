/*
 * Encodes a described movie into an Ogg byte vector, with a Theora picture stream, a Vorbis sound
 * stream, or both. MakeTestMovie drives the work: each stream's first header goes out on its own
 * page, then the remaining headers, then the pictures and finally the sound, so the two streams'
 * data is not interleaved. The helpers queue packets in the stream states, and bytes reach the
 * output only when pages are flushed.
 */
#include "Runtime/Audio/Tests/MovieTestWriter.h"

#include <cmath>
#include <cstring>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

namespace
{
// A page's header and body are separate pieces of memory belonging to the stream, so both are
// copied before the stream is used again.
void AppendPage(std::vector<std::uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Flushing forces out a page even when it is not full; the loop stops once no packets are left,
// and an empty stream adds nothing.
void FlushAll(std::vector<std::uint8_t>& out, ogg_stream_state& stream)
{
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) > 0)
        AppendPage(out, page);
}

struct VideoEncoder
{
    th_info info;
    th_comment comment;
    th_enc_ctx* encoder = nullptr;
    ogg_stream_state stream;
};

struct AudioEncoder
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
};

void StartVideo(const MovieDescription& d, VideoEncoder& v, std::vector<std::uint8_t>& out)
{
    th_info_init(&v.info);
    // Theora codes whole 16-pixel blocks, so the frame is rounded up while the picture keeps its
    // size: a width of 50 gives (50 + 15) & ~15 = 64, and 48 stays 48.
    v.info.frame_width = std::uint32_t((d.width + 15) & ~15);
    v.info.frame_height = std::uint32_t((d.height + 15) & ~15);
    v.info.pic_width = std::uint32_t(d.width);
    v.info.pic_height = std::uint32_t(d.height);
    v.info.fps_numerator = std::uint32_t(d.fpsNumerator);
    v.info.fps_denominator = std::uint32_t(d.fpsDenominator);
    v.info.pixel_fmt = TH_PF_420;
    v.info.colorspace = TH_CS_UNSPECIFIED;
    v.info.quality = 48;
    // A zero target bitrate makes the encoder work by the quality above.
    v.info.target_bitrate = 0;
    v.encoder = th_encode_alloc(&v.info);
    th_comment_init(&v.comment);
    if (!d.theoraDuration.empty())
        th_comment_add_tag(&v.comment, const_cast<char*>("DURATION"), const_cast<char*>(d.theoraDuration.c_str()));
    ogg_stream_init(&v.stream, 1);
    ogg_packet packet;
    bool first = true;
    while (th_encode_flushheader(v.encoder, &v.comment, &packet) > 0)
    {
        ogg_stream_packetin(&v.stream, &packet);
        // Ogg wants a stream's identification header alone on its first page, so it is flushed at
        // once; the later headers stay queued for FlushAll.
        if (first)
        {
            ogg_page page;
            ogg_stream_flush(&v.stream, &page);
            if (d.patchTheoraHeader)
            {
                d.patchTheoraHeader(page.body, page.body_len);
                // The page's checksum was computed before the patch, and a reader would reject the
                // page if it were not renewed.
                ogg_page_checksum_set(&page);
            }
            AppendPage(out, page);
            first = false;
        }
    }
}

void StartAudio(const MovieDescription& d, AudioEncoder& a, std::vector<std::uint8_t>& out,
                std::vector<ogg_packet>& later, std::vector<std::vector<unsigned char>>& keep)
{
    vorbis_info_init(&a.info);
    vorbis_encode_init_vbr(&a.info, d.audioChannels, d.audioRate, 0.1f);
    vorbis_comment_init(&a.comment);
    if (!d.vorbisDuration.empty())
        vorbis_comment_add_tag(&a.comment, "DURATION", d.vorbisDuration.c_str());
    vorbis_analysis_init(&a.dsp, &a.info);
    vorbis_block_init(&a.dsp, &a.block);
    ogg_stream_init(&a.stream, 2);
    ogg_packet id, comments, code;
    vorbis_analysis_headerout(&a.dsp, &a.comment, &id, &comments, &code);
    ogg_stream_packetin(&a.stream, &id);
    ogg_page page;
    ogg_stream_flush(&a.stream, &page);
    AppendPage(out, page);
    // The encoder owns these packets' bytes, so they are copied into `keep` until MakeTestMovie
    // queues them. Growing `keep` moves the inner vectors but not their buffers, so earlier packet
    // pointers stay valid.
    for (ogg_packet* packet : {&comments, &code})
    {
        keep.emplace_back(packet->packet, packet->packet + packet->bytes);
        ogg_packet copy = *packet;
        copy.packet = keep.back().data();
        later.push_back(copy);
    }
}

void EncodeVideo(const MovieDescription& d, VideoEncoder& v)
{
    const int w = int(v.info.frame_width), h = int(v.info.frame_height);
    // Chroma at 128 is neutral, giving grey pictures, and both chroma planes can share one buffer.
    // A 64 by 64 frame has 4096 luma bytes and 32 * 32 = 1024 chroma bytes.
    std::vector<unsigned char> y(std::size_t(w) * h, d.luma), uv(std::size_t(w / 2) * (h / 2), 128);
    th_ycbcr_buffer planes = {{w, h, w, y.data()}, {w / 2, h / 2, w / 2, uv.data()}, {w / 2, h / 2, w / 2, uv.data()}};
    ogg_packet packet;
    // The fixed seed makes the noise repeat from run to run, while carrying it across frames makes
    // the pictures differ.
    std::uint32_t seed = 12345;
    for (int frame = 0; frame < d.frames; ++frame)
    {
        if (d.noise)
            for (unsigned char& value : y)
            {
                seed = seed * 1664525u + 1013904223u;
                value = static_cast<unsigned char>(seed >> 24);
            }
        th_encode_ycbcr_in(v.encoder, planes);
        // The last frame's flag marks the end of the stream: with 20 frames it is set at frame 19.
        while (th_encode_packetout(v.encoder, frame == d.frames - 1, &packet) > 0)
            ogg_stream_packetin(&v.stream, &packet);
    }
}

void EncodeAudio(const MovieDescription& d, AudioEncoder& a)
{
    int done = 0;
    ogg_packet packet;
    // The loop includes `done == audioFrames` to get one pass with a count of 0, which tells
    // Vorbis that the sound has ended. For 88200 frames, 86 chunks of 1024 and one of 136 are
    // followed by that empty pass, which moves `done` to 88201.
    while (done <= d.audioFrames)
    {
        const int count = std::min(1024, d.audioFrames - done);
        if (count > 0)
        {
            float** buffer = vorbis_analysis_buffer(&a.dsp, count);
            // The phase follows the overall frame number, so the sine runs on smoothly across
            // chunks and is the same in each channel.
            for (int c = 0; c < d.audioChannels; ++c)
                for (int i = 0; i < count; ++i)
                    buffer[c][i] = 0.5f * std::sin(float(done + i) * 0.05f);
        }
        vorbis_analysis_wrote(&a.dsp, count);
        done += count > 0 ? count : 1;
        while (vorbis_analysis_blockout(&a.dsp, &a.block) == 1)
        {
            // No packet is asked for here because the bitrate manager hands them out below.
            vorbis_analysis(&a.block, nullptr);
            vorbis_bitrate_addblock(&a.block);
            while (vorbis_bitrate_flushpacket(&a.dsp, &packet))
                ogg_stream_packetin(&a.stream, &packet);
        }
    }
}
} // namespace

std::vector<std::uint8_t> MakeTestMovie(const MovieDescription& d)
{
    std::vector<std::uint8_t> out;
    VideoEncoder v;
    AudioEncoder a;
    std::vector<ogg_packet> audioHeaders;
    std::vector<std::vector<unsigned char>> keep;
    const bool audio = d.audioChannels > 0;
    if (d.video)
        StartVideo(d, v, out);
    if (audio)
        StartAudio(d, a, out, audioHeaders, keep);
    // Both first pages are out by now, as Ogg requires before other pages; this writes the rest of
    // the picture headers.
    if (d.video)
        FlushAll(out, v.stream);
    if (audio)
    {
        for (ogg_packet& packet : audioHeaders)
            ogg_stream_packetin(&a.stream, &packet);
        // Flushing here ends the header pages, so sound data starts on a fresh page.
        FlushAll(out, a.stream);
    }
    if (d.video)
    {
        EncodeVideo(d, v);
        FlushAll(out, v.stream);
        th_encode_free(v.encoder);
        th_comment_clear(&v.comment);
        th_info_clear(&v.info);
        ogg_stream_clear(&v.stream);
    }
    if (audio)
    {
        EncodeAudio(d, a);
        FlushAll(out, a.stream);
        // The block and the analysis state refer to the info, so the info is cleared after them.
        vorbis_block_clear(&a.block);
        vorbis_dsp_clear(&a.dsp);
        vorbis_comment_clear(&a.comment);
        vorbis_info_clear(&a.info);
        ogg_stream_clear(&a.stream);
    }
    return out;
}
