// The Qt runtime version check.
#include "GUI2/g_qtver.h"

#include <cctype>
#include <cstdio>

#include "TK/tk_singl.h"

std::uint32_t qt_version_number(const char* text)
{
    std::uint32_t parts[3] = {0, 0, 0};
    const char* p = text ? text : "";
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        std::uint32_t value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
        parts[i] = value > 255 ? 255 : value;
        if (*p != '.') break;
        ++p;
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

bool qt_runtime_ok(const char* runtime, std::uint32_t built)
{
    const std::uint32_t version = qt_version_number(runtime);
    tk_trace(1, "Qt runtime version=%X", version);
    return version >= built;
}

std::string qt_runtime_message(std::uint32_t built)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "Incorrect version of the Qt runtime library. Qt %u.%u.%u\n"
                  "or later is required to proceed with the application.",
                  built >> 16, (built >> 8) & 0xFF, built & 0xFF);
    return text;
}
