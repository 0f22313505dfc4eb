// Dependency files for build systems (--depfile FILE): one rule per output,
//
//   OUTPUT: INPUT [SHARED...]
//
// in the syntax that GNU make's `include` and ninja's `depfile =` both
// read. Paths are written as the run names them. The escapes are those
// both tools undo the same way: a space as "\ " (with the backslashes
// before it doubled), '#' as "\#", ':' as "\:" and '$' as "$$". Some
// paths cannot be written for both, and are refused (DepfilePath):
//   - a control character or DEL, or any of * ? & ' " ; | ^ ` < > = [:
//     ninja ends a path at each of them, and make reads ;, |, = and a
//     tab as syntax and [ (with * and ?) as a pattern of file names;
//   - '%' in an output: make takes a rule whose target has one for a
//     pattern rule, and "\%" keeps its backslash in ninja;
//   - a leading '~', which make expands to a home folder;
//   - a path that ends in '\' or ':', or in ')' with a '(' before it
//     (make's archive members), or has a '\' right before '#', '$' or
//     ':', which the two tools unescape differently.
#pragma once

#include <optional>
#include <string>
#include <vector>

// `path` escaped as above, or nothing when it cannot be written;
// `target` for the output of a rule.
std::optional<std::string> DepfilePath(const std::string& path, bool target);

// One rule: "OUTPUT: INPUT SHARED...\n", or nothing when a path cannot be
// written (`refused` is then that path).
std::optional<std::string> DepfileRule(const std::string& output, const std::vector<std::string>& inputs,
                                       std::string& refused);
