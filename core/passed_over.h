// The one rule for which entries of a listing the walk passes over, kept
// here so that the platform's read-ahead skips exactly the files that the
// walk never opens (platform/README.md).
#pragma once

// A name that begins with a dot: "." and "..", which are no entries of their
// own, and every entry that its owner keeps out of sight.
inline bool is_passed_over(const char* name) {
    return name[0] == '.';
}
