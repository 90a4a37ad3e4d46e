// How deep the scanner's walk goes, which the platform sizes its directory
// searches by.
#pragma once

// The most directories that the walk is inside at once: the root and 53
// levels below it. The walk holds at most one search open in each, so this
// is also the most searches it holds at once.
constexpr int walk_depth = 54;
