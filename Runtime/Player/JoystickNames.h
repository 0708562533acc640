#pragma once

#include <string>
#include <vector>

// The input back end's joystick names, by joystick number, as the script call GetJoystickNames
// answers them; no names while no back end lists them.
typedef bool (*JoystickNamesSource)(std::vector<std::string>& names);
void SetJoystickNamesSource(JoystickNamesSource source);
void GetInputJoystickNames(std::vector<std::string>& names);
