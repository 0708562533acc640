#pragma once

#include <cstdint>
#include <string_view>

// An engine version packed into 32 bits so that packed values compare in version order: major
// version tens and units digits in bits 28-31 and 24-27, minor 20-23, fix 16-19, release type
// 13-15 (d 1, a 2, b 3, f or r 4, p 5, other 0) and the revision as three decimal digits in bits 0-11.
typedef std::uint32_t PackedVersion;

// "4.5.5f1" -> 0x04558001. Parsing stops at the end of the text at any step; characters are not
// validated beyond what the fields need.
PackedVersion PackVersionString(std::string_view text);
