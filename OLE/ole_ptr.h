// GUID extraction from a text "... guid {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} ...".
// (Interface ownership is done by the RAII handle owners of the source layer.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ole_guid_extractor {
public:
    // Locates the first '{' after the word "guid" (or, when absent, "GUID")
    // in a text of at least 45 characters.
    explicit ole_guid_extractor(std::string_view text);

    // Whether a brace was located.
    bool found() const noexcept { return m_found; }
    // "" when nothing was found; otherwise the five groups of the braced GUID
    // without braces and hyphens (characters copied unchecked; groups that
    // run past the end of the text are cut there).
    std::string hex_digits() const;
    // Index of the opening brace, -1 until located.
    std::int32_t position() const noexcept { return m_position; }

private:
    std::int32_t m_position = -1;
    std::string m_text;
    bool m_found = false;
};
