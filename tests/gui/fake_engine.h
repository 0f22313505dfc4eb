// A stand-in for the conversion engine that records what the progress dialog
// showed at each call, and fails like the engine for a file that is missing.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ConversionCall {
  std::string path;
  std::string caption;    // the progress dialog's caption during the call
  std::string path_line;  // its path line
  int bar_value = -1;
  int bar_maximum = -1;
  bool main_window_enabled = true;
  int depth = 0;  // conversions running, this one included
};

struct FakeEngine {
  std::vector<ConversionCall> calls;
  int max_depth = 0;
  std::function<void(const ConversionCall&)> during;  // runs inside each call
};

FakeEngine& Engine();
