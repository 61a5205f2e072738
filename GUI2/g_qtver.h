// The check that the Qt runtime the wizard runs on is at least the version
// it was built for (the place of the common-controls version check).
#pragma once

#include <cstdint>
#include <string>

// A version text ("6.4.2") as one number: major x 65,536 + minor x 256 +
// patch (the form of QT_VERSION). Missing parts count as 0; 0 when the text
// starts with no number.
std::uint32_t qt_version_number(const char* text);

// True when the runtime's version text is at least `built` (QT_VERSION).
bool qt_runtime_ok(const char* runtime, std::uint32_t built);

// The message when it is not.
std::string qt_runtime_message(std::uint32_t built);
