// Helpers shared by the toolkit tests: a private temporary folder and file
// reading.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder removed at the end of the test.
struct tk_temp_dir {
    std::filesystem::path path;
    tk_temp_dir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tabulon-tk-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~tk_temp_dir()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string tk_slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void tk_write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Points TABULON_HKCU at a file for the test's lifetime.
struct tk_hkcu_scope {
    std::string old;
    bool had = false;
    explicit tk_hkcu_scope(const std::string& file)
    {
        if (const char* p = std::getenv("TABULON_HKCU")) old = p, had = true;
        ::setenv("TABULON_HKCU", file.c_str(), 1);
    }
    ~tk_hkcu_scope()
    {
        if (had) ::setenv("TABULON_HKCU", old.c_str(), 1);
        else ::unsetenv("TABULON_HKCU");
    }
};
