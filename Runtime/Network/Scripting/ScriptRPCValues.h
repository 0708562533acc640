#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class BitStream;
class MonoBehaviour;
struct ManagedMethod;
struct MonoArray;
struct NetworkMessageInfo;

// The arguments of one script call on the wire, one per declared parameter in order (a trailing
// NetworkMessageInfo is never sent): bool 1 bit, int and float 32 bits, string through the string
// compressor, NetworkPlayer its player ID, NetworkViewID its compact form, Vector3 and Quaternion
// their floats, and one-dimensional arrays of bool, byte, int, float, NetworkPlayer, NetworkViewID,
// Vector3 or Quaternion as a 32-bit count and the elements' bytes as they lie in memory.

// An error entry of the engine log with the object it is about (0: none).
void ReportRPCError(int instanceID, const char* format, ...) __attribute__((format(printf, 2, 3)));

// An arriving call whose arguments do not fit the script's declaration.
void ReportArgumentMismatch(MonoBehaviour& script, const char* name);

// Checks the arguments (an object[]) against the method; writes them only when write is set.
// Reports the first mismatch with the call's name and the context object.
bool PackRPCParameters(const ManagedMethod& method, const char* name, BitStream& stream, MonoArray* arguments,
                       int context, bool write);
// UTF-8 text; longer than 4095 bytes is reported and cut at the last whole character that fits.
void WriteRPCString(BitStream& stream, const std::string& text);
// Reads the arguments the method declares without creating anything, every size checked against
// the bits that remain, every text checked to be UTF-8, and nothing left over. The stream's read
// position moves.
bool CheckRPCArguments(const ManagedMethod& method, BitStream& stream);
// Unpacks the arguments and calls the method on the script; a returned enumerator starts a
// coroutine of the script. False, after the report, when the arguments do not fit, the thread is
// not attached to the runtime or the method raised.
bool UnpackAndInvokeRPC(MonoBehaviour& script, const ManagedMethod& method, const char* name, BitStream& stream,
                        const NetworkMessageInfo& info);
