// GUID extraction from texts that carry "guid {...}".
#include "OLE/ole_ptr.h"

#include "TK/tk_singl.h"

ole_guid_extractor::ole_guid_extractor(std::string_view text) : m_text(text)
{
    tk_trace(1, "ole_guid_extractor::ctor(%s)", m_text.c_str());
    if (m_text.size() < 45) return;
    const std::size_t lower = m_text.find("guid");
    const std::size_t upper = m_text.find("GUID");
    tk_trace(1, "Locating 'guid' (%d : %d)", lower == std::string::npos ? -1 : static_cast<int>(lower),
             upper == std::string::npos ? -1 : static_cast<int>(upper));
    if (lower == std::string::npos && upper == std::string::npos) return;
    const std::size_t start = lower != std::string::npos ? lower : upper;
    const std::size_t brace = m_text.find('{', start + 4);
    if (brace == std::string::npos) return;
    m_position = static_cast<std::int32_t>(brace);
    m_found = true;
}

std::string ole_guid_extractor::hex_digits() const
{
    if (!m_found) return "";
    // The five groups of {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: offsets from
    // the brace and lengths. A group past the end of the text is cut there.
    static constexpr struct { std::size_t offset, length; } k_groups[] = {
        {1, 8}, {10, 4}, {15, 4}, {20, 4}, {25, 12}};
    std::string digits;
    const std::size_t base = static_cast<std::size_t>(m_position);
    for (const auto& g : k_groups) {
        if (base + g.offset >= m_text.size()) break;
        digits += m_text.substr(base + g.offset, g.length);
    }
    return digits;
}
