/*
 * Reads camera frames through V4L2 and hands them over as 4-byte pixels. Listing probes the device
 * nodes and records which node stands behind each name, so opening by index relies on the latest
 * listing. An opened device goes from an accepted format through Start, which sizes the frame
 * buffer, to ReadFrame, which fills that buffer and widens its pixels into the caller's. The
 * width, height and row length that SetFormat stores describe one frame, so they change only
 * together.
 */
#include "Platform/Linux/SystemVideoCapture.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Device nodes looked at when listing; more cameras than this are not expected on one machine.
constexpr int kMaxVideoNodes = 64;
// One frame of the largest size accepted from a device: bounds what a misbehaving driver can make
// us allocate.
constexpr int kMaxFrameSide = 8192;

// Repeats a request that a signal interrupted, so EINTR never reaches the callers as a refusal;
// other errors come back as -1 with errno set.
int RetryIoctl(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = v4l2_ioctl(fd, request, argument);
    while (result == -1 && errno == EINTR);
    return result;
}

void NodePath(int node, char (&path)[32])
{
    std::snprintf(path, sizeof(path), "/dev/video%d", node);
}

// A node that captures video, with its card name; false for output-only or metadata nodes.
bool QueryCaptureNode(int node, std::string& name)
{
    char path[32];
    NodePath(node, path);
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability caps = {};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!ok)
        return false;
    // One camera can own several nodes: capabilities covers the whole device, device_caps just
    // this node. Without the preference a camera's metadata node could pass as a capturing one.
    const std::uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((deviceCaps & V4L2_CAP_VIDEO_CAPTURE) == 0)
        return false;
    // The card name is a fixed array, so strnlen keeps the copy inside it even when no terminator
    // is found.
    name.assign(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card), sizeof(caps.card)));
    return true;
}

// Turns a fraction of a second into 100-nanosecond units, rounding down: 1/30 gives 333333. The
// numerator is widened before multiplying, since 1001 * 10000000 already exceeds 32 bits. A zero
// denominator answers 0.
std::int64_t IntervalFromFraction(const v4l2_fract& fraction)
{
    if (fraction.denominator == 0)
        return 0;
    return std::int64_t(fraction.numerator) * 10000000 / fraction.denominator;
}

class V4L2CaptureDevice final : public SystemVideoCaptureDevice
{
public:
    // Takes over the descriptor, which must come from v4l2_open because the destructor gives it
    // back through v4l2_close.
    explicit V4L2CaptureDevice(int fd) : m_Fd(fd) {}
    ~V4L2CaptureDevice() override { v4l2_close(m_Fd); }

    void GetCapabilities(std::vector<SystemVideoCaptureCapability>& capabilities) override
    {
        capabilities.clear();
        // libv4l2 converts every camera format into the 24-bit one read here, so the sizes of all
        // formats are offered under it.
        for (std::uint32_t formatIndex = 0; formatIndex < 64; ++formatIndex)
        {
            v4l2_fmtdesc format = {};
            format.index = formatIndex;
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The driver ends the list by refusing an index; the bound of 64 ends it for a driver
            // that never refuses.
            if (RetryIoctl(m_Fd, VIDIOC_ENUM_FMT, &format) != 0)
                break;
            AddSizes(format.pixelformat, capabilities);
        }
    }

    bool GetCurrentFormat(int& width, int& height) override
    {
        v4l2_format format = {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (RetryIoctl(m_Fd, VIDIOC_G_FMT, &format) != 0)
            return false;
        width = int(format.fmt.pix.width);
        height = int(format.fmt.pix.height);
        return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
    }

    bool SetFormat(int width, int height, std::uint32_t, std::int64_t frameInterval) override
    {
        if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide)
            return false;
        v4l2_format format = {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = std::uint32_t(width);
        format.fmt.pix.height = std::uint32_t(height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // VIDIOC_S_FMT may succeed with values the driver adjusted, so the answer is compared with
        // the request. A camera that turns 650x480 into 640x480 is a failure here, and the stored
        // size stays as it was.
        if (RetryIoctl(m_Fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 ||
            int(format.fmt.pix.width) != width || int(format.fmt.pix.height) != height)
            return false;
        m_Width = width;
        m_Height = height;
        // Rows may carry padding, so the driver's row length wins when it is large enough: at
        // width 640 a reported 2048 is kept, while 0 is replaced by 640 * 3 = 1920.
        m_RowBytes = format.fmt.pix.bytesperline >= std::uint32_t(width) * 3 ? format.fmt.pix.bytesperline : std::uint32_t(width) * 3;
        if (frameInterval > 0)
        {
            v4l2_streamparm parameters = {};
            parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The interval is already in ten-millionths of a second, so it serves as numerator
            // unchanged: 333333 / 10000000 is about 30 frames a second.
            parameters.parm.capture.timeperframe.numerator = std::uint32_t(frameInterval);
            parameters.parm.capture.timeperframe.denominator = 10000000;
            // A device without rate control keeps its own rate.
            RetryIoctl(m_Fd, VIDIOC_S_PARM, &parameters);
        }
        return true;
    }

    bool Start() override
    {
        // A width of 0 means no format was accepted yet. The device's current size is then
        // requested again in the 24-bit format, and -1 leaves its rate alone.
        if (m_Width == 0)
        {
            int width = 0, height = 0;
            if (!GetCurrentFormat(width, height) || !SetFormat(width, height, 0, -1))
                return false;
        }
        // A non-empty buffer is also the mark of a started device that ReadFrame tests.
        m_Frame.assign(std::size_t(m_RowBytes) * std::size_t(m_Height), 0);
        return true;
    }

    SystemVideoFrameResult ReadFrame(std::uint8_t* pixels, std::size_t size, int timeoutMs) override
    {
        // The caller's buffer must hold exactly four bytes per pixel, 1228800 for 640x480, because
        // the copy below writes that many without further checks.
        if (m_Frame.empty() || size != std::size_t(m_Width) * std::size_t(m_Height) * 4)
            return kSystemVideoFrameNone;
        // The descriptor is non-blocking, so this poll is where the timeout is spent; the read
        // after it does not wait.
        pollfd waiting = {m_Fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready == 0)
            return kSystemVideoFrameNone;
        // An interrupted wait is merely a missing frame. Other poll errors and an error or hang-up
        // on the descriptor report the device as lost.
        if (ready < 0 || (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return ready < 0 && errno == EINTR ? kSystemVideoFrameNone : kSystemVideoFrameLost;
        const ssize_t got = v4l2_read(m_Fd, m_Frame.data(), m_Frame.size());
        if (got < 0)
            return errno == EAGAIN || errno == EINTR ? kSystemVideoFrameNone : kSystemVideoFrameLost;
        // A partial frame is dropped, as its missing rows would otherwise show what an earlier
        // read left in the buffer.
        if (std::size_t(got) != m_Frame.size())
            return kSystemVideoFrameNone;
        for (int y = 0; y < m_Height; ++y)
        {
            // Source rows advance by the padded row length and destination rows by width * 4, so
            // padding is never copied. With rows of 2048 bytes, row 2 starts at 4096 in the source
            // and, at width 640, at 5120 in the destination.
            const std::uint8_t* source = m_Frame.data() + std::size_t(y) * m_RowBytes;
            std::uint8_t* destination = pixels + std::size_t(y) * std::size_t(m_Width) * 4;
            for (int x = 0; x < m_Width; ++x, source += 3, destination += 4)
            {
                destination[0] = source[0];
                destination[1] = source[1];
                destination[2] = source[2];
                destination[3] = 0;
            }
        }
        return kSystemVideoFrameNew;
    }

    // Emptying the buffer makes ReadFrame answer "none" until the next Start. The accepted format
    // and the descriptor are kept.
    void Stop() override { m_Frame.clear(); }

private:
    // Adds the sizes of one camera format. Rates are asked for with the camera's own format, while
    // the entry carries the 24-bit subtype that SetFormat requests.
    void AddSizes(std::uint32_t pixelFormat, std::vector<SystemVideoCaptureCapability>& capabilities)
    {
        for (std::uint32_t sizeIndex = 0; sizeIndex < 256; ++sizeIndex)
        {
            v4l2_frmsizeenum size = {};
            size.index = sizeIndex;
            size.pixel_format = pixelFormat;
            if (RetryIoctl(m_Fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
                return;
            SystemVideoCaptureCapability capability;
            capability.subtype = V4L2_PIX_FMT_BGR24;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            {
                capability.minWidth = capability.maxWidth = int(size.discrete.width);
                capability.minHeight = capability.maxHeight = int(size.discrete.height);
            }
            else
            {
                capability.minWidth = int(size.stepwise.min_width);
                capability.maxWidth = int(size.stepwise.max_width);
                capability.widthGranularity = int(size.stepwise.step_width);
                capability.minHeight = int(size.stepwise.min_height);
                capability.maxHeight = int(size.stepwise.max_height);
                capability.heightGranularity = int(size.stepwise.step_height);
            }
            if (capability.maxWidth > kMaxFrameSide || capability.maxHeight > kMaxFrameSide)
                continue;
            AddIntervals(pixelFormat, capability);
            capabilities.push_back(capability);
            // A stepwise or continuous answer describes the whole range in one entry, so there is
            // no further index to ask for.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                return;
        }
    }

    void AddIntervals(std::uint32_t pixelFormat, SystemVideoCaptureCapability& capability)
    {
        // Starts with an inverted range so that the first interval replaces both ends. Fixed rates
        // of 1/30 and 1/15 leave 333333 to 666666.
        capability.minFrameInterval = std::numeric_limits<std::int64_t>::max();
        capability.maxFrameInterval = 0;
        for (std::uint32_t index = 0; index < 64; ++index)
        {
            v4l2_frmivalenum interval = {};
            interval.index = index;
            interval.pixel_format = pixelFormat;
            // For a fixed size this is the size itself; for a range, the rates are those of its
            // largest size.
            interval.width = std::uint32_t(capability.maxWidth);
            interval.height = std::uint32_t(capability.maxHeight);
            if (RetryIoctl(m_Fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
                break;
            const bool discrete = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE;
            const std::int64_t low = IntervalFromFraction(discrete ? interval.discrete : interval.stepwise.min);
            const std::int64_t high = IntervalFromFraction(discrete ? interval.discrete : interval.stepwise.max);
            capability.minFrameInterval = std::min(capability.minFrameInterval, low);
            capability.maxFrameInterval = std::max(capability.maxFrameInterval, high);
            if (!discrete)
                break;
        }
        // No usable interval was reported, so the starting maximum must not leak out; 0 to 0
        // stands for an unknown rate.
        if (capability.maxFrameInterval == 0)
            capability.minFrameInterval = 0;
    }

    int m_Fd;
    int m_Width = 0;
    int m_Height = 0;
    std::uint32_t m_RowBytes = 0;
    std::vector<std::uint8_t> m_Frame;
};

class V4L2Capture final : public SystemVideoCapture
{
public:
    void ListDevices(std::vector<std::string>& names) override
    {
        names.clear();
        m_Nodes.clear();
        std::string name;
        for (int node = 0; node < kMaxVideoNodes; ++node)
        {
            if (!QueryCaptureNode(node, name))
                continue;
            names.push_back(name);
            m_Nodes.push_back(node);
        }
    }

    std::unique_ptr<SystemVideoCaptureDevice> Open(int index, std::string& error) override
    {
        // Before the first listing there are no nodes and every index is refused.
        if (index < 0 || index >= int(m_Nodes.size()))
        {
            error = "no such capture device";
            return nullptr;
        }
        char path[32];
        NodePath(m_Nodes[index], path);
        const int fd = v4l2_open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
        {
            error = std::string(path) + ": " + std::strerror(errno);
            return nullptr;
        }
        return std::make_unique<V4L2CaptureDevice>(fd);
    }

private:
    // Node number for each listed name, in the same order. If only nodes 0 and 2 capture, index 1
    // opens /dev/video2.
    std::vector<int> m_Nodes;
};

V4L2Capture gV4L2Capture;
// Not owned; whoever installs a replacement must remove it before destroying it.
SystemVideoCapture* gCapture = nullptr;
} // namespace

SystemVideoCapture& GetSystemVideoCapture()
{
    return gCapture != nullptr ? *gCapture : gV4L2Capture;
}

void SetSystemVideoCapture(SystemVideoCapture* capture)
{
    gCapture = capture;
}
