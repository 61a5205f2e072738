// Option files: which are read, and their [client] and [tabrun] groups.
#include "agent/agent_cnf.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "TK/tk_rfile.h"
#include "TK/tk_singl.h"

namespace {
constexpr std::size_t k_max_cnf_size = 1024 * 1024;
constexpr int k_max_include_depth = 8;

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Reads one file into out; false when it is missing or cannot be read.
bool read_file(const std::string& path, agent_cnf_values& out, int depth, std::string* why)
{
    std::string text;
    int error = 0;
    const tk_read_result r = tk_read_regular_file(path, k_max_cnf_size, text, error);
    if (r != tk_read_result::ok) {
        if (why)
            *why = r == tk_read_result::missing       ? "does not exist"
                   : r == tk_read_result::not_regular ? "is not a regular file"
                   : r == tk_read_result::too_large   ? "is larger than 1 MiB"
                                                      : std::strerror(error);
        return false;
    }
    agent_cnf_parse(text, out, depth);
    return true;
}
}  // namespace

std::vector<std::string> agent_cnf_files(const agent_cnf_choice& choice)
{
    if (choice.no_defaults) return {};
    if (choice.defaults_file) return {*choice.defaults_file};
    std::vector<std::string> files = {"/etc/my.cnf", "/etc/mysql/my.cnf"};
    if (choice.defaults_extra_file) files.push_back(*choice.defaults_extra_file);
    if (const char* home = std::getenv("HOME"); home && *home) files.push_back(std::string(home) + "/.my.cnf");
    return files;
}

void agent_cnf_parse(const std::string& text, agent_cnf_values& out, int depth)
{
    std::map<std::string, std::string>* group = nullptr;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = trimmed(text.substr(start, stop - start));
        start = stop + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '!') {
            if (depth >= k_max_include_depth) continue;
            const std::size_t blank = line.find_first_of(" \t");
            if (blank == std::string::npos) continue;
            const std::string directive = line.substr(0, blank);
            const std::string target = trimmed(line.substr(blank));
            if (directive == "!include") {
                read_file(target, out, depth + 1, nullptr);
            } else if (directive == "!includedir") {
                std::vector<std::string> names;
                if (DIR* dir = ::opendir(target.c_str())) {
                    while (const dirent* e = ::readdir(dir)) {
                        const std::string name = e->d_name;
                        if (name.size() > 4 && name.ends_with(".cnf")) names.push_back(name);
                    }
                    ::closedir(dir);
                }
                std::sort(names.begin(), names.end());
                for (const std::string& name : names) read_file(target + "/" + name, out, depth + 1, nullptr);
            }
            continue;
        }
        if (line[0] == '[') {
            const std::string name = trimmed(line.substr(1, line.find(']') - 1));
            group = name == "client" ? &out.client : name == "tabrun" ? &out.tabrun : nullptr;
            continue;
        }
        if (!group) continue;
        const std::size_t equals = line.find('=');
        std::string name = trimmed(line.substr(0, equals));
        std::replace(name.begin(), name.end(), '_', '-');
        std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        (*group)[name] = value;  // later lines win
    }
}

agent_cnf_values agent_cnf_read(const agent_cnf_choice& choice)
{
    tk_trace(2, "agent_cnf_read");
    agent_cnf_values out;
    for (const std::string& file : agent_cnf_files(choice)) {
        std::string why;
        const bool given = (choice.defaults_file && file == *choice.defaults_file) ||
                           (choice.defaults_extra_file && file == *choice.defaults_extra_file);
        if (!read_file(file, out, 0, &why) && given) {
            out.client.clear();
            out.tabrun.clear();
            out.error = "Option file " + file + " " + why + ".";
            return out;
        }
    }
    return out;
}
