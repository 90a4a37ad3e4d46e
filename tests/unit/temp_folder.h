// A fresh folder for a test's files, in the run's temporary folder: TMPDIR,
// as the system's own tools take it, else /tmp. Where that is a tmpfs, as
// Debian 13 mounts /tmp, the tests meet its listing order and its writes.
#pragma once

#include <stdlib.h>

#include <string>

// The folder's path, or "" where it could not be made.
inline std::string make_temp_folder(const char* name) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/sigscan-" +
                       name + "-XXXXXX";
    return mkdtemp(&path[0]) != nullptr ? path : "";
}
