// The recording error reporter, for tests, fuzz targets and benchmarks of
// code that reports errors through ReportError: linked in place of a
// program's own reporter, it keeps every message, each as formatted.
#pragma once

#include <string>
#include <vector>

// Messages delivered to ReportError since the last clear.
std::vector<std::string>& ReportedMessages();
