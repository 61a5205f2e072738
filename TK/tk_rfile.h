// Reading a whole file with bounds: a regular file only (never a FIFO or a
// device, which could block or never end) and no more than a given size.
#pragma once

#include <cstddef>
#include <string>

// How reading a whole file ended (tk_read_regular_file).
enum class tk_read_result {
    ok,
    missing,      // no such file (error: ENOENT or ENOTDIR)
    not_regular,  // a folder, device, FIFO or socket: never read (nor waited on)
    too_large,    // more bytes than the limit: nothing kept
    failed,       // the system's error (error: errno)
};

// Reads a regular file whole into out, at most max_size bytes. Anything
// that is not a regular file (a link counts as what it names) is refused
// without reading from it or waiting for a writer; a file longer than
// max_size, or one that grows past it while it is read, is refused too.
// `error` receives the system's error number for missing and failed.
tk_read_result tk_read_regular_file(const std::string& path, std::size_t max_size, std::string& out,
                                    int& error);
