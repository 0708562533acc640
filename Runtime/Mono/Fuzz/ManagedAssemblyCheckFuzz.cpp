// The assembly check over arbitrary bytes: it reads nothing outside the input whatever the input
// claims (the fuzz build runs under the address sanitizer), and it ends.
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string problem;
    CheckManagedAssembly(data, size, problem);
    return 0;
}
