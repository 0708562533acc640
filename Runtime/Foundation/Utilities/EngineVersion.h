#pragma once

// The engine version the player reports and writes into files it creates.
namespace morvo
{
inline constexpr const char* kEngineVersion = "4.5.5f1";
}
