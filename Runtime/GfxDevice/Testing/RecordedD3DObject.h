#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An object made by one of the recording Direct3D stand-ins, kept with its kind, creation
// arguments, bytes and debug name until the recorder goes.
struct RecordedD3DObject
{
    int id = 0;                     // creation order, from 1
    std::string kind;               // "VertexShader", "Module", "Surface", ...
    std::string description;        // creation arguments as text
    std::vector<std::uint8_t> bytes; // bytecode, initial data, a graph's text
    std::string debugName;
    int references = 1;
    const void* object = nullptr; // the interface pointer handed out
};

// The text of a recorded object's bytes.
inline std::string RecordedText(const RecordedD3DObject& object)
{
    return std::string(object.bytes.begin(), object.bytes.end());
}
