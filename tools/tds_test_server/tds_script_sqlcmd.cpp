// T-SQL script loader: the script's text as sqlcmd reads it. Decoding (byte
// order marks, UTF-8, else a Windows code page), GO separators, sqlcmd
// commands (:setvar, :on error; others reported) and $(NAME) variables.
#include "tds_script.h"

#include <cctype>
#include <iostream>

#include "tds_text.h"

namespace tds {
namespace {

// True when the line is a GO separator (optionally with a count and a comment).
bool is_go_line(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i + 2 > line.size() || !ci_equal(line.substr(i, 2), "GO")) return false;
    i += 2;
    if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line.substr(i, 2) != "--") return false;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    return i == line.size() || line.substr(i, 2) == "--";
}

bool valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (n == 2 && c < 0xC2) return false;  // overlong
        i += n;
    }
    return true;
}

int line_of(std::string_view text, size_t offset)
{
    int line = 1;
    for (size_t k = 0; k < offset && k < text.size(); ++k) line += text[k] == '\n';
    return line;
}

} // namespace

// The script as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 (either
// byte order, with its mark) is converted; text without a mark is UTF-8 when
// it is valid UTF-8 (and the code page does not say otherwise), else read in
// the code page (1252 by default, as sqlcmd on a Western Windows). A byte
// the code page has no character for is an error naming its line.
std::string decode_script(std::string_view raw, int codepage, const std::string& file)
{
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
    const bool le = raw.substr(0, 2) == "\xFF\xFE", be = raw.substr(0, 2) == "\xFE\xFF";
    if (le || be) {
        std::string units(raw.substr(2));
        if (units.size() % 2 != 0) throw script_error(file + ":1: a UTF-16 script must have an even number of bytes");
        if (be)
            for (size_t k = 0; k + 1 < units.size(); k += 2) std::swap(units[k], units[k + 1]);
        return utf16le_to_utf8(units);
    }
    if (codepage == 65001 || (codepage == 0 && valid_utf8(raw))) {
        if (!valid_utf8(raw)) {
            size_t bad = 0;
            while (bad < raw.size() && valid_utf8(raw.substr(0, bad + 1))) ++bad;
            throw script_error(file + ":" + std::to_string(line_of(raw, bad)) + ": the text is not valid UTF-8");
        }
        return std::string(raw);
    }
    if (codepage == 0 || codepage == 1252) {
        // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in code page 1252.
        for (size_t k = 0; k < raw.size(); ++k) {
            const auto b = static_cast<unsigned char>(raw[k]);
            if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", b);
                throw script_error(file + ":" + std::to_string(line_of(raw, k)) + ": byte " + hex +
                                   " has no character in code page 1252");
            }
        }
        return cp1252_to_utf8(raw);
    }
    if (codepage == 28591) {  // ISO-8859-1: every byte is the code point
        std::string out;
        for (char c : raw) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) out += c;
            else {
                out += static_cast<char>(0xC0 | (b >> 6));
                out += static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        return out;
    }
    throw script_error(file + ":1: code page " + std::to_string(codepage) + " is not supported (1252, 28591, 65001)");
}

load_summary script_loader::load(std::string_view raw)
{
    const std::string text = decode_script(raw, options_.codepage, file_);
    // Variables: --var values win over :setvar.
    std::vector<std::pair<std::string, std::string>> vars;
    const auto set_var = [&](const std::string& n, const std::string& v, bool from_script) {
        for (const auto& [on, ov] : options_.variables)
            if (from_script && ci_equal(on, n)) return;
        for (auto& [vn, vv] : vars)
            if (ci_equal(vn, n)) {
                vv = v;
                return;
            }
        vars.emplace_back(n, v);
    };
    for (const auto& [n, v] : options_.variables) set_var(n, v, false);

    std::string batch;
    int line_no = 0, batch_line = 1;
    size_t line_begin = 0;
    while (line_begin <= text.size()) {
        size_t eol = text.find('\n', line_begin);
        const bool last = eol == std::string::npos;
        if (last) eol = text.size();
        std::string line = text.substr(line_begin, eol - line_begin);
        ++line_no;
        line_begin = eol + 1;
        if (last && line.empty()) break;
        // $(NAME) is replaced before anything else reads the line.
        for (size_t at = line.find("$("); at != std::string::npos; at = line.find("$(", at)) {
            const size_t close = line.find(')', at + 2);
            if (close == std::string::npos) break;
            const std::string n = line.substr(at + 2, close - at - 2);
            const std::string* value = nullptr;
            for (const auto& [vn, vv] : vars)
                if (ci_equal(vn, n)) value = &vv;
            if (!value)
                throw script_error(file_ + ":" + std::to_string(line_no) + ": '" + n + "' scripting variable not defined.");
            line.replace(at, close - at + 1, *value);
            at += value->size();
        }
        if (is_go_line(line)) {
            run_batch(batch, batch_line);
            batch.clear();
            batch_line = line_no + 1;
            if (last) break;
            continue;
        }
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i + 1 < line.size() && line[i] == ':' && std::isalpha(static_cast<unsigned char>(line[i + 1]))) {
            // A sqlcmd command: its line is blank in the batch, so line numbers stay.
            std::string cmd;
            size_t k = i + 1;
            while (k < line.size() && std::isalpha(static_cast<unsigned char>(line[k]))) cmd += line[k++];
            std::string rest = line.substr(k);
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.erase(0, 1);
            const std::string where = file_ + ":" + std::to_string(line_no) + ": ";
            if (ci_equal(cmd, "setvar")) {
                size_t e = 0;
                while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e]))) ++e;
                const std::string n = rest.substr(0, e);
                std::string v = rest.substr(e);
                while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.erase(0, 1);
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                    v = v.substr(1, v.size() - 2);
                    for (size_t q = v.find("\"\""); q != std::string::npos; q = v.find("\"\"", q + 1)) v.erase(q, 1);
                }
                if (n.empty()) throw script_error(where + ":setvar needs a name");
                set_var(n, v, true);
            } else if (ci_equal(cmd, "on") && rest.size() > 5 && ci_equal(rest.substr(0, 5), "error")) {
                std::string how = rest.substr(5);
                while (!how.empty() && std::isspace(static_cast<unsigned char>(how.front()))) how.erase(0, 1);
                if (ci_equal(how, "exit")) options_.stop_on_error = true;
                else if (ci_equal(how, "ignore")) options_.stop_on_error = false;
                else throw script_error(where + ":on error needs exit or ignore");
            } else {
                std::cerr << where << "sqlcmd command :" << cmd << " is not supported (line skipped)\n";
                ++summary_.skipped;
            }
            line.clear();
        }
        batch += line;
        batch += '\n';
        if (last) break;
    }
    if (batch.find_first_not_of(" \t\r\n") != std::string::npos) run_batch(batch, batch_line);
    identity_insert_ = nullptr;
    // SQL Server rolls back what a session leaves open.
    if (tran_count_ > 0) {
        const std::string message = "the transaction begun here is neither committed nor rolled back: it is rolled back";
        if (options_.stop_on_error) throw script_error(file_ + ":" + std::to_string(tran_line_) + ": " + message);
        report_error(tran_line_, message);
        rollback_all();
    }
    std::cerr << file_ << ": loaded, " << summary_.errors << (summary_.errors == 1 ? " error, " : " errors, ")
              << summary_.skipped << (summary_.skipped == 1 ? " statement skipped\n" : " statements skipped\n");
    return summary_;
}

} // namespace tds
