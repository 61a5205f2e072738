// json and vector(n) values: validation and the vector's text form.
#include "tds_json.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tds {
namespace {

// A recursive-descent reader of one JSON value (RFC 8259).
class json_reader {
public:
    explicit json_reader(std::string_view s) : s_(s) {}

    bool document()
    {
        blanks();
        if (!value(0)) return false;
        blanks();
        return pos_ == s_.size();
    }
    // Characters (not bytes) before the reading position.
    size_t position() const
    {
        size_t n = 0;
        for (size_t k = 0; k < pos_ && k < s_.size(); ++k) n += (static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80;
        return n;
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char current() const { return at_end() ? '\0' : s_[pos_]; }

private:
    static constexpr int max_depth = 128;

    void blanks()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }
    bool literal(std::string_view w)
    {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool value(int depth)
    {
        if (depth > max_depth || at_end()) return false;
        switch (s_[pos_]) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }
    bool object(int depth)
    {
        ++pos_;
        blanks();
        if (current() == '}') return ++pos_, true;
        for (;;) {
            blanks();
            if (current() != '"' || !string()) return false;
            blanks();
            if (current() != ':') return false;
            ++pos_;
            blanks();
            if (!value(depth + 1)) return false;
            blanks();
            if (current() == '}') return ++pos_, true;
            if (current() != ',') return false;
            ++pos_;
        }
    }
    bool array(int depth)
    {
        ++pos_;
        blanks();
        if (current() == ']') return ++pos_, true;
        for (;;) {
            blanks();
            if (!value(depth + 1)) return false;
            blanks();
            if (current() == ']') return ++pos_, true;
            if (current() != ',') return false;
            ++pos_;
        }
    }
    bool string()
    {
        ++pos_;
        while (!at_end()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') return ++pos_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++pos_;
                const char e = current();
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (pos_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_ + k]))) return false;
                    pos_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || at_end()) {
                    return false;
                }
            }
            ++pos_;
        }
        return false;
    }
    bool digits()
    {
        const size_t b = pos_;
        while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > b;
    }
    bool number()
    {
        if (current() == '-') ++pos_;
        if (current() == '0') ++pos_;
        else if (!digits()) return false;
        if (current() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (current() == 'e' || current() == 'E') {
            ++pos_;
            if (current() == '+' || current() == '-') ++pos_;
            if (!digits()) return false;
        }
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

std::string format_element(float f)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.7e", static_cast<double>(f));
    std::string s(buf);
    // The C library writes at least two exponent digits; SQL Server three.
    const size_t e = s.find('e');
    if (e != std::string::npos && s.size() - (e + 2) < 3) s.insert(e + 2, 3 - (s.size() - (e + 2)), '0');
    return s;
}

} // namespace

bool json_valid(std::string_view text, std::string& error)
{
    json_reader r(text);
    if (r.document()) return true;
    if (r.at_end()) error = "JSON text is not properly formatted. Unexpected end of input.";
    else
        error = std::string("JSON text is not properly formatted. Unexpected character '") + r.current() +
                "' is found at position " + std::to_string(r.position()) + ".";
    return false;
}

std::optional<std::string> vector_text(std::string_view text, int dimensions, std::string& error)
{
    const std::string shown(text);
    auto refuse = [&](const std::string& why) -> std::optional<std::string> {
        error = "Conversion failed when converting the varchar value '" + shown + "' to data type vector(" +
                std::to_string(dimensions) + "): " + why + ".";
        return std::nullopt;
    };
    if (!json_valid(text, error)) return refuse("not a JSON array");
    size_t k = 0;
    auto blanks = [&] {
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
    };
    blanks();
    if (k >= text.size() || text[k] != '[') return refuse("not a JSON array");
    ++k;
    std::string out = "[";
    int count = 0;
    blanks();
    while (k < text.size() && text[k] != ']') {
        const std::string rest(text.substr(k));
        char* end = nullptr;
        const double d = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) return refuse("element " + std::to_string(count + 1) + " is not a number");
        k += static_cast<size_t>(end - rest.c_str());
        const float f = static_cast<float>(d);
        if (!std::isfinite(f)) return refuse("element " + std::to_string(count + 1) + " is outside the range of float32");
        if (count++) out += ',';
        out += format_element(f);
        blanks();
        if (k < text.size() && text[k] == ',') ++k;
        blanks();
    }
    out += ']';
    if (count != dimensions)
        return refuse("the array has " + std::to_string(count) + " elements, the type " + std::to_string(dimensions));
    return out;
}

} // namespace tds
