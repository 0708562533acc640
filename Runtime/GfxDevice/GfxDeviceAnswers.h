#pragma once

// The zero answer of an operation: no effect for void, null, false or zero otherwise. The
// generated device bodies use it because a result type such as "const T*" cannot be written as
// a functional cast inside a macro.
template <typename T>
inline T GfxZeroAnswer()
{
    return T();
}

template <>
inline void GfxZeroAnswer<void>()
{
}
