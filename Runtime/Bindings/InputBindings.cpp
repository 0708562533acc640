// MorvoEngine.Input, Gyroscope, Compass and LocationService: keys, mouse, axes and text input from
// the input manager; the sensors this desktop player lacks answer fixed values. Without an input
// manager every query answers nothing held and no value.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/JoystickNames.h"
#include "Runtime/Player/KeyNames.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// The location record scripts receive: latitude, longitude, altitude, horizontal and vertical
// accuracy (floats) and the time stamp (a double), 32 bytes.
struct LocationRecord
{
    float latitude;
    float longitude;
    float altitude;
    float horizontalAccuracy;
    float verticalAccuracy;
    // The five floats end at byte 20 and a double needs 8-byte alignment, so this fills bytes 20
    // to 23 and leaves the time stamp at offset 24. With its 8 bytes the record comes to 32.
    float padding;
    double timestamp;
};
// Checks the total alone: two floats swapped above would still pass and hand scripts the wrong
// member, so the order must be kept by hand.
static_assert(sizeof(LocationRecord) == 32, "the location record crosses as 32 bytes");

// Selects which of the input manager's three key tests QueryKey runs, so that key codes, key names
// and mouse buttons can share one path.
enum class KeyQuery
{
    kHeld,
    kDown,
    kUp
};

// The one place where the key, key name and mouse button bindings reach the input manager. It
// checks no range: its callers, KeyByCode and MouseButton, have already brought the key within 0
// to kLastKeyCode.
bool QueryKey(int key, KeyQuery query)
{
    const InputManager* input = InputManager::Get();
    if (input == nullptr)
        return false;
    switch (query)
    {
    case KeyQuery::kHeld:
        return input->GetKey(key);
    case KeyQuery::kDown:
        return input->GetKeyDown(key);
    case KeyQuery::kUp:
        return input->GetKeyUp(key);
    }
    // Reached only by a value outside the three enumerators; it gives the function a result on
    // that path too.
    return false;
}

// Answers for a key code that a script passes as a plain number. KeyByName ends here as well, so
// both forms follow the same rules.
ManagedBool KeyByCode(int key, KeyQuery query)
{
    // Tested ahead of the range, so asking about no key is a legal question answered with "no" and
    // never raises.
    if (key == kKeyCodeNone)
        return 0;
    // A script can cast any number to the enum, so the range is checked here. The raise does not
    // return, and QueryKey sees only codes from 0 to kLastKeyCode.
    if (key < 0 || key > kLastKeyCode)
        RaiseManagedMorvoException("Invalid KeyCode enum.");
    return ToManagedBool(QueryKey(key, query));
}

// Translates the name into a key code and then asks as KeyByCode does. An unknown name raises
// instead of answering "not held", so a misspelt name does not pass for a key at rest.
ManagedBool KeyByName(MonoString* name, KeyQuery query)
{
    // Raising skips destructors: the name's copy is gone before the raise.
    char unknownName[1024];
    // Declared outside the block because it has to outlive the string it is found from; the block
    // assigns it on every path.
    int key;
    {
        // The inner block exists to end this string's life before the raise further down.
        const EngineString text = ManagedStringArgument{name}.ToEngineString();
        key = KeyNameToKeyCode(text.c_str());
        // Filled only for an unknown name, the one case in which it is read. snprintf ends the
        // text within 1024 bytes, so a longer name appears cut to 1023 in the message.
        if (key == kKeyCodeNone)
            std::snprintf(unknownName, sizeof(unknownName), "%s", text.c_str());
    }
    // The same test a second time, now that the block has released the string. Moving the raise up
    // into the block would leave that string undestroyed.
    if (key == kKeyCodeNone)
        RaiseManagedMorvoException("Input Key named: %s is unknown", unknownName);
    return KeyByCode(key, query);
}

// Mouse buttons are asked about as key codes counted from 323: button 0 is key code 323, button 1
// is 324. From there on they go through QueryKey like any key.
ManagedBool MouseButton(int button, KeyQuery query)
{
    // 323 + button without a range check of the button, but the sum must name a key code.
    const std::int64_t key = 323 + static_cast<std::int64_t>(button);
    // The sum was formed in 64 bits, so button 2147483647 gives 2147483970 and is turned away here
    // instead of overflowing an int. Unlike KeyByCode, a number out of range answers "not held"
    // without raising.
    if (key < 0 || key > kLastKeyCode)
        return 0;
    // The cast back to int loses nothing, since the sum has just been found to lie within the key
    // codes.
    return ToManagedBool(QueryKey(static_cast<int>(key), query));
}

// These nine entries only fix the query and the kind of argument. The binding list pairs a script
// method with a function of its own, so the query cannot be left as a parameter.
ManagedBool Input_GetKeyInt(int key) { return KeyByCode(key, KeyQuery::kHeld); }
ManagedBool Input_GetKeyDownInt(int key) { return KeyByCode(key, KeyQuery::kDown); }
ManagedBool Input_GetKeyUpInt(int key) { return KeyByCode(key, KeyQuery::kUp); }
ManagedBool Input_GetKeyString(MonoString* name) { return KeyByName(name, KeyQuery::kHeld); }
ManagedBool Input_GetKeyDownString(MonoString* name) { return KeyByName(name, KeyQuery::kDown); }
ManagedBool Input_GetKeyUpString(MonoString* name) { return KeyByName(name, KeyQuery::kUp); }
ManagedBool Input_GetMouseButton(int button) { return MouseButton(button, KeyQuery::kHeld); }
ManagedBool Input_GetMouseButtonDown(int button) { return MouseButton(button, KeyQuery::kDown); }
ManagedBool Input_GetMouseButtonUp(int button) { return MouseButton(button, KeyQuery::kUp); }

// The conditional evaluates only the branch it takes, so without an input manager the name is not
// converted at all. The converted string is a temporary that lives until the full expression ends,
// which keeps the c_str() pointer valid throughout the call.
float Input_GetAxis(MonoString* name)
{
    const InputManager* input = InputManager::Get();
    return input != nullptr ? input->GetAxis(ManagedStringArgument{name}.ToEngineString().c_str()) : 0.0f;
}
// Built like Input_GetAxis, with the same lifetime of the converted name; only the value asked for
// differs.
float Input_GetAxisRaw(MonoString* name)
{
    const InputManager* input = InputManager::Get();
    return input != nullptr ? input->GetAxisRaw(ManagedStringArgument{name}.ToEngineString().c_str()) : 0.0f;
}
// The && stops at a null manager before the name is converted or the manager is used. Button names
// go to the manager as they are, not through KeyNameToKeyCode, and this binding raises nothing of
// its own for a name nobody defined.
ManagedBool Input_GetButton(MonoString* name)
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetButton(ManagedStringArgument{name}.ToEngineString().c_str()));
}
ManagedBool Input_GetButtonDown(MonoString* name)
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetButtonDown(ManagedStringArgument{name}.ToEngineString().c_str()));
}
ManagedBool Input_GetButtonUp(MonoString* name)
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetButtonUp(ManagedStringArgument{name}.ToEngineString().c_str()));
}
ManagedBool Input_get_anyKey()
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->AnyKey());
}
ManagedBool Input_get_anyKeyDown()
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->AnyKeyDown());
}
// The vector is written through the pointer in both cases, so the script's variable is filled even
// without a manager. The mouse has no depth, hence z stays 0.
void Input_get_mousePosition(Vector3f* value)
{
    const InputManager* input = InputManager::Get();
    *value = input != nullptr ? Vector3f(input->GetMousePositionX(), input->GetMousePositionY(), 0.0f) : Vector3f(0, 0, 0);
}
// Both branches yield an EngineString, so a missing manager takes the same conversion to a managed
// string as typed text does.
MonoString* Input_get_inputString()
{
    InputManager* input = InputManager::Get();
    return ManagedStringFromEngineString(input != nullptr ? input->GetInputString() : EngineString());
}
// The call with an argument picks the free function that works on a manager, not this binding.
// Without a manager there are no axes to reset and nothing happens.
void Input_ResetInputAxes()
{
    if (InputManager* input = InputManager::Get())
        ResetInputAxes(*input);
}
// Collects the names natively first, because a managed array needs its length when it is created:
// two names give an array of 2, no names an array of 0. No input manager is asked for, so the list
// does not depend on one.
MonoArray* Input_GetJoystickNames()
{
    std::vector<std::string> names;
    GetInputJoystickNames(names);
    MonoArray* array =
        MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), names.size());
    // The elements are references, so they are stored one at a time through the helper and not
    // copied as a block. The cast is valid because a MonoString begins with its MonoObject header.
    for (std::size_t index = 0; index < names.size(); ++index)
        ManagedArraySetReference(array, static_cast<std::uint32_t>(index),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromCString(names[index].c_str())));
    return array;
}
// The setting lives in the input manager and nothing is kept here, so without one the answer is
// false whatever a script has set before.
ManagedBool Input_get_simulateMouseWithTouches()
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetSimulateMouseWithTouches());
}
// Without a manager the value is dropped, not remembered for a manager created later.
void Input_set_simulateMouseWithTouches(ManagedBool value)
{
    if (InputManager* input = InputManager::Get())
        input->SetSimulateMouseWithTouches(FromManagedBool(value));
}
ManagedBool Input_get_eatKeyPressOnTextFieldFocus()
{
    // The immediate-mode GUI's focused text editor joins this once that GUI exists.
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetEatKeyPressOnTextFieldFocus());
}
void Input_set_eatKeyPressOnTextFieldFocus(ManagedBool value)
{
    if (InputManager* input = InputManager::Get())
        input->SetEatKeyPressOnTextFieldFocus(FromManagedBool(value));
}
// The mode crosses as a plain int in both directions, and 0 stands in when there is no manager.
int Input_get_imeCompositionMode()
{
    const InputManager* input = InputManager::Get();
    return input != nullptr ? input->GetIMECompositionMode() : 0;
}
void Input_set_imeCompositionMode(int mode)
{
    if (InputManager* input = InputManager::Get())
        input->SetIMECompositionMode(mode);
}
MonoString* Input_get_compositionString()
{
    InputManager* input = InputManager::Get();
    return ManagedStringFromEngineString(input != nullptr ? input->GetCompositionString() : EngineString());
}
ManagedBool Input_get_imeIsSelected()
{
    const InputManager* input = InputManager::Get();
    return ToManagedBool(input != nullptr && input->GetIMEIsSelected());
}
// The manager gives the position one component at a time, 0 for x and 1 for y, whereas the setter
// below passes both in one call.
void Input_INTERNAL_get_compositionCursorPos(Vector2f* value)
{
    const InputManager* input = InputManager::Get();
    *value = input != nullptr ? Vector2f(input->GetCompositionCursorPos(0), input->GetCompositionCursorPos(1)) : Vector2f(0, 0);
}
// The script's vector is read only when there is a manager to receive it.
void Input_INTERNAL_set_compositionCursorPos(const Vector2f* value)
{
    if (InputManager* input = InputManager::Get())
        input->SetCompositionCursorPos(value->x, value->y);
}
// The fixed answer for Input.acceleration and the compass's raw vector; the gyroscope's vectors
// reach it through SensorIndexZeroVector.
void ZeroVector3(Vector3f* value)
{
    *value = Vector3f(0.0f, 0.0f, 0.0f);
}
// The components are x, y, z, w. A w of 1 means no rotation, while four zeros would not be a
// rotation at all.
void IdentityQuaternion(Quaternionf* value)
{
    *value = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
}
// Bound to both GetTouch and GetAccelerationEvent. The counts beside them in the list answer zero,
// so a script that loops up to the count does not come here.
void IndexOutOfBounds(int, void*)
{
    // There are no touches and no acceleration events, so every index is out of bounds.
    RaiseManagedMorvoException("Index out of bounds.");
}
// The gyroscope calls pass a sensor index first. It is ignored but must stay in the signature:
// with ZeroVector3 bound directly, the index would arrive where the pointer is expected.
void SensorIndexZeroVector(int, Vector3f* value)
{
    ZeroVector3(value);
}
void SensorIndexIdentity(int, Quaternionf* value)
{
    IdentityQuaternion(value);
}
// The value is dropped, and the matching getter goes on answering false after a script has enabled
// the sensor.
void SensorIndexSetEnabled(int, ManagedBool) {}
// Likewise, the interval read back stays zero whatever was set.
void SensorIndexSetInterval(int, float) {}
float Compass_ZeroFloat()
{
    return 0.0f;
}
// Separate from Compass_ZeroFloat because the time stamp crosses as a double; a function returning
// a float would not match what the caller reads.
double Compass_get_timestamp()
{
    return 0.0;
}
// Both arguments are ignored, and the status goes on answering zero after the call.
void LocationService_Start(float, float) {}
// Prints its notice on every call, so a script that polls it each frame fills the log.
void LocationService_get_lastData(LocationRecord* value)
{
    PrintConsole("Location service updates are not enabled. Check Handheld.locationServiceStatus before querying last "
                 "location.\n");
    // Clears the whole record, padding included, so that all 32 bytes handed to the script are
    // defined; zero bits read as 0.0 in its floats and its double.
    std::memset(value, 0, sizeof(*value));
}
} // namespace

// The list takes the macro to apply as its parameter, so it can be expanded in whatever form the
// table needs. Name and parameters must match the script declaration by hand, since a C++ compiler
// does not see that declaration.
#define GYROSCOPE_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.Gyroscope::rotationRate_Internal", SensorIndexZeroVector)        \
    CALL("MorvoEngine.Gyroscope::rotationRateUnbiased_Internal", SensorIndexZeroVector) \
    CALL("MorvoEngine.Gyroscope::gravity_Internal", SensorIndexZeroVector)             \
    CALL("MorvoEngine.Gyroscope::userAcceleration_Internal", SensorIndexZeroVector)    \
    CALL("MorvoEngine.Gyroscope::attitude_Internal", SensorIndexIdentity)              \
    CALL("MorvoEngine.Gyroscope::getEnabled_Internal", NoOpBindings::ReturnsFalse)                   \
    CALL("MorvoEngine.Gyroscope::setEnabled_Internal", SensorIndexSetEnabled)                        \
    CALL("MorvoEngine.Gyroscope::getUpdateInterval_Internal", NoOpBindings::ReturnsZeroFloat)        \
    CALL("MorvoEngine.Gyroscope::setUpdateInterval_Internal", SensorIndexSetInterval)
// The service counts as enabled by the user although its status stays zero, so scripts pass the
// permission question and then find that it never starts.
#define LOCATION_SERVICE_CALLS(CALL)                                                                \
    CALL("MorvoEngine.LocationService::get_isEnabledByUser", NoOpBindings::ReturnsTrue)              \
    CALL("MorvoEngine.LocationService::get_status", NoOpBindings::ReturnsZero)                       \
    CALL("MorvoEngine.LocationService::Start", LocationService_Start)                                \
    CALL("MorvoEngine.LocationService::Stop", NoOpBindings::DoesNothing)                             \
    CALL("MorvoEngine.LocationService::get_lastData", LocationService_get_lastData)
#define COMPASS_CALLS(CALL)                                                                         \
    CALL("MorvoEngine.Compass::get_magneticHeading", Compass_ZeroFloat)                              \
    CALL("MorvoEngine.Compass::get_trueHeading", Compass_ZeroFloat)                                  \
    CALL("MorvoEngine.Compass::get_headingAccuracy", Compass_ZeroFloat)                              \
    CALL("MorvoEngine.Compass::get_rawVector", ZeroVector3)                                 \
    CALL("MorvoEngine.Compass::get_timestamp", Compass_get_timestamp)                                \
    CALL("MorvoEngine.Compass::get_enabled", NoOpBindings::ReturnsFalse)                             \
    CALL("MorvoEngine.Compass::set_enabled", NoOpBindings::DoesNothing)
// What the desktop lacks is bound straight to fixed answers here, while keys, mouse, axes and text
// go to the functions above. The gyroscope index is zero and matters little, as the gyroscope
// functions ignore it.
#define INPUT_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.Input::GetKeyInt", Input_GetKeyInt)                                            \
    CALL("MorvoEngine.Input::GetKeyString", Input_GetKeyString)                                      \
    CALL("MorvoEngine.Input::GetKeyUpInt", Input_GetKeyUpInt)                                        \
    CALL("MorvoEngine.Input::GetKeyUpString", Input_GetKeyUpString)                                  \
    CALL("MorvoEngine.Input::GetKeyDownInt", Input_GetKeyDownInt)                                    \
    CALL("MorvoEngine.Input::GetKeyDownString", Input_GetKeyDownString)                              \
    CALL("MorvoEngine.Input::GetAxis", Input_GetAxis)                                                \
    CALL("MorvoEngine.Input::GetAxisRaw", Input_GetAxisRaw)                                          \
    CALL("MorvoEngine.Input::GetButton", Input_GetButton)                                            \
    CALL("MorvoEngine.Input::get_compensateSensors", NoOpBindings::ReturnsFalse)                     \
    CALL("MorvoEngine.Input::set_compensateSensors", NoOpBindings::DoesNothing)                      \
    CALL("MorvoEngine.Input::get_isGyroAvailable", NoOpBindings::ReturnsFalse)                       \
    CALL("MorvoEngine.Input::GetButtonDown", Input_GetButtonDown)                                    \
    CALL("MorvoEngine.Input::GetButtonUp", Input_GetButtonUp)                                        \
    CALL("MorvoEngine.Input::GetMouseButton", Input_GetMouseButton)                                  \
    CALL("MorvoEngine.Input::GetMouseButtonDown", Input_GetMouseButtonDown)                          \
    CALL("MorvoEngine.Input::GetMouseButtonUp", Input_GetMouseButtonUp)                              \
    CALL("MorvoEngine.Input::ResetInputAxes", Input_ResetInputAxes)                                  \
    CALL("MorvoEngine.Input::GetJoystickNames", Input_GetJoystickNames)                              \
    CALL("MorvoEngine.Input::get_acceleration", ZeroVector3)                                \
    CALL("MorvoEngine.Input::GetAccelerationEvent", IndexOutOfBounds)                                \
    CALL("MorvoEngine.Input::get_accelerationEventCount", NoOpBindings::ReturnsZero)                 \
    CALL("MorvoEngine.Input::GetTouch", IndexOutOfBounds)                                            \
    CALL("MorvoEngine.Input::get_touchCount", NoOpBindings::ReturnsZero)                             \
    CALL("MorvoEngine.Input::get_eatKeyPressOnTextFieldFocus", Input_get_eatKeyPressOnTextFieldFocus) \
    CALL("MorvoEngine.Input::set_eatKeyPressOnTextFieldFocus", Input_set_eatKeyPressOnTextFieldFocus) \
    CALL("MorvoEngine.Input::get_multiTouchEnabled", NoOpBindings::ReturnsFalse)                     \
    CALL("MorvoEngine.Input::set_multiTouchEnabled", NoOpBindings::DoesNothing)                      \
    CALL("MorvoEngine.Input::get_deviceOrientation", NoOpBindings::ReturnsZero)                      \
    CALL("MorvoEngine.Input::get_imeCompositionMode", Input_get_imeCompositionMode)                  \
    CALL("MorvoEngine.Input::set_imeCompositionMode", Input_set_imeCompositionMode)                  \
    CALL("MorvoEngine.Input::get_compositionString", Input_get_compositionString)                    \
    CALL("MorvoEngine.Input::get_imeIsSelected", Input_get_imeIsSelected)                            \
    CALL("MorvoEngine.Input::INTERNAL_get_compositionCursorPos", Input_INTERNAL_get_compositionCursorPos) \
    CALL("MorvoEngine.Input::INTERNAL_set_compositionCursorPos", Input_INTERNAL_set_compositionCursorPos) \
    CALL("MorvoEngine.Input::get_mousePresent", NoOpBindings::ReturnsOne)                            \
    CALL("MorvoEngine.Input::get_simulateMouseWithTouches", Input_get_simulateMouseWithTouches)      \
    CALL("MorvoEngine.Input::set_simulateMouseWithTouches", Input_set_simulateMouseWithTouches)      \
    CALL("MorvoEngine.Input::get_anyKey", Input_get_anyKey)                                          \
    CALL("MorvoEngine.Input::get_anyKeyDown", Input_get_anyKeyDown)                                  \
    CALL("MorvoEngine.Input::get_inputString", Input_get_inputString)                                \
    CALL("MorvoEngine.Input::get_mousePosition", Input_get_mousePosition)          \
    CALL("MorvoEngine.Input::mainGyroIndex_Internal", NoOpBindings::ReturnsZero)

// One table for each script class. They stand outside the anonymous namespace that holds the
// functions, and after the lists they are built from.
MORVO_DEFINE_BINDING_TABLE(g_GyroscopeBindings, GYROSCOPE_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_LocationServiceBindings, LOCATION_SERVICE_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_CompassBindings, COMPASS_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_InputBindings, INPUT_CALLS)
