/*
 * Opens joysticks through SDL, keeps the open handles in a map keyed by instance number, and
 * copies their state into the caller's vectors. The subsystem has to be opened first; until then
 * listing gives nothing and opening a device fails. After that the order is refresh, list, open
 * and read, with a refresh before each round of reads because joystick events are switched off.
 * The counts stored when a device is opened fix the sizes of its later reads.
 */
#include "Platform/Linux/SystemJoysticks.h"

#include <SDL.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace
{
// An open handle with its counts already cut to the caller's limits; reads are sized by these and
// not by what SDL reports.
struct OpenJoystick
{
    SDL_Joystick* joystick = nullptr;
    int axes = 0;
    int hats = 0;
    int buttons = 0;
};

bool g_JoysticksOpen = false;
std::map<int, OpenJoystick> g_Joysticks;

// SDL opens by device index, which shifts as devices come and go, so the index is looked up afresh
// each time; -1 when no connected device has this instance number.
int DeviceIndexOf(int instance)
{
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
    {
        if (SDL_JoystickGetDeviceInstanceID(index) == instance)
            return index;
    }
    return -1;
}

bool TestBit(const unsigned long* bits, int bit)
{
    constexpr int kBitsPerLong = static_cast<int>(sizeof(unsigned long) * 8);
    // With 64-bit longs, bit 70 is bit 6 of word 1.
    return (bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1u;
}

// SDL numbers an event node's absolute axes in code order and keeps the hat pairs apart; the codes
// say what each axis is. Empty when the path is no event node or cannot be read.
std::vector<int> EventNodeAxisCodes(const char* path)
{
    std::vector<int> codes;
    // The 16 characters compared are the whole prefix, so event0 and event12 pass and js0 does
    // not.
    if (path == nullptr || std::strncmp(path, "/dev/input/event", 16) != 0)
        return codes;
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return codes;
    constexpr int kBitsPerLong = static_cast<int>(sizeof(unsigned long) * 8);
    // The size is rounded up to whole longs so that the last bits have room too.
    unsigned long bits[(ABS_CNT + kBitsPerLong - 1) / kBitsPerLong] = {};
    if (ioctl(descriptor, EVIOCGBIT(EV_ABS, sizeof(bits)), bits) >= 0)
    {
        for (int code = 0; code < ABS_MAX; ++code)
        {
            // SDL reports these codes as hats, so listing them would shift the later codes against
            // SDL's axis numbers. A stick with ABS_X, ABS_Y, ABS_THROTTLE and ABS_HAT0X gives 0,
            // 1, 6.
            if (code >= ABS_HAT0X && code <= ABS_HAT3Y)
                continue;
            input_absinfo info;
            if (TestBit(bits, code) && ioctl(descriptor, EVIOCGABS(code), &info) >= 0)
                codes.push_back(code);
        }
    }
    close(descriptor);
    return codes;
}

int Bounded(int count, int limit)
{
    // std::clamp needs a low bound that is not above the high one, so a negative limit becomes 0
    // first. A count of 12 with limit 8 gives 8, and SDL's error value -1 gives 0.
    return std::clamp(count, 0, std::max(limit, 0));
}
} // namespace

bool SystemOpenJoysticks(std::string& error)
{
    // SDL counts subsystem starts, so starting it just once keeps the single quit in
    // SystemCloseJoysticks matching.
    if (g_JoysticksOpen)
        return true;
    // The back end releases everything itself when the game loses the focus; SDL must not also hide
    // the devices' state from a window without the keyboard.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
    {
        error = SDL_GetError();
        return false;
    }
    // The devices are read by state once per frame; their events would only pile up in the queue.
    SDL_JoystickEventState(SDL_IGNORE);
    g_JoysticksOpen = true;
    return true;
}

void SystemCloseJoysticks()
{
    if (!g_JoysticksOpen)
        return;
    // The handles are closed before the subsystem quits, because quitting frees SDL's joysticks
    // and would leave the map's pointers dangling.
    for (auto& entry : g_Joysticks)
        SDL_JoystickClose(entry.second.joystick);
    g_Joysticks.clear();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    g_JoysticksOpen = false;
}

void SystemRefreshJoysticks()
{
    if (g_JoysticksOpen)
        SDL_JoystickUpdate();
}

void SystemListJoysticks(std::vector<int>& instances)
{
    instances.clear();
    if (!g_JoysticksOpen)
        return;
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
    {
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
        // SDL answers -1 for an index that is no longer valid.
        if (instance >= 0)
            instances.push_back(instance);
    }
}

bool SystemOpenJoystick(int instance, const SystemJoystickLimits& limits, SystemJoystickInfo& info)
{
    info = SystemJoystickInfo();
    if (!g_JoysticksOpen)
        return false;
    // A handle still open for this instance is closed first, so that storing the new one below
    // does not lose it.
    SystemCloseJoystick(instance);
    const int index = DeviceIndexOf(instance);
    if (index < 0)
        return false;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (joystick == nullptr)
        return false;
    OpenJoystick open;
    open.joystick = joystick;
    open.axes = Bounded(SDL_JoystickNumAxes(joystick), limits.axes);
    open.hats = Bounded(SDL_JoystickNumHats(joystick), limits.hats);
    open.buttons = Bounded(SDL_JoystickNumButtons(joystick), limits.buttons);

    const char* name = SDL_JoystickName(joystick);
    info.name = name != nullptr ? name : "";
    // Room for SDL's 32 hexadecimal digits and the terminator.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof(guid));
    const char* serial = SDL_JoystickGetSerial(joystick);
    // A missing serial leaves the last part empty, so two devices with the same GUID and name and
    // no serial share one identity.
    info.identity = std::string(guid) + '\n' + info.name + '\n' + (serial != nullptr ? serial : "");
    info.axisCodes = EventNodeAxisCodes(SDL_JoystickPath(joystick));
    // The codes are matched against SDL's full axis count, before the limit is applied. With a
    // limit of 4, 6 codes for 6 axes keep their first 4, while 5 codes for 6 axes cannot be paired
    // up and give four times -1.
    if (static_cast<int>(info.axisCodes.size()) != SDL_JoystickNumAxes(joystick))
        info.axisCodes.assign(static_cast<std::size_t>(open.axes), -1);
    info.axisCodes.resize(static_cast<std::size_t>(open.axes));
    info.hats = open.hats;
    info.buttons = open.buttons;
    info.gamePad = SDL_IsGameController(index) == SDL_TRUE;
    g_Joysticks[instance] = open;
    return true;
}

void SystemCloseJoystick(int instance)
{
    const auto found = g_Joysticks.find(instance);
    if (found == g_Joysticks.end())
        return;
    SDL_JoystickClose(found->second.joystick);
    g_Joysticks.erase(found);
}

bool SystemReadJoystick(int instance, std::vector<std::int16_t>& axes, std::vector<std::uint8_t>& hats,
                        std::vector<std::uint8_t>& buttons)
{
    const auto found = g_Joysticks.find(instance);
    // An unplugged device keeps its map entry until it is closed; reading it fails and leaves the
    // three vectors untouched.
    if (found == g_Joysticks.end() || SDL_JoystickGetAttached(found->second.joystick) != SDL_TRUE)
        return false;
    const OpenJoystick& open = found->second;
    axes.resize(static_cast<std::size_t>(open.axes));
    for (int axis = 0; axis < open.axes; ++axis)
        axes[static_cast<std::size_t>(axis)] = SDL_JoystickGetAxis(open.joystick, axis);
    hats.resize(static_cast<std::size_t>(open.hats));
    for (int hat = 0; hat < open.hats; ++hat)
        hats[static_cast<std::size_t>(hat)] = SDL_JoystickGetHat(open.joystick, hat);
    buttons.resize(static_cast<std::size_t>(open.buttons));
    for (int button = 0; button < open.buttons; ++button)
        buttons[static_cast<std::size_t>(button)] = SDL_JoystickGetButton(open.joystick, button) != 0 ? 1 : 0;
    return true;
}
