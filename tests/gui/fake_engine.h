// A stand-in for the import job (importer/importer.h) that records what the
// progress dialog showed at each call and what the call was asked, gives
// the notes a test sets for a path, and fails like the job for a file that
// is missing.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "importer/kinds.h"

struct ConversionCall {
  std::string path;
  std::string caption;    // the progress dialog's caption during the call
  std::string path_line;  // its path line
  int bar_value = -1;
  int bar_maximum = -1;
  bool main_window_enabled = true;
  int depth = 0;  // conversions running, this one included
  ImageKinds kinds = 0;
  bool default_options = false;  // no palette, no dither, black, no transparent index
};

struct FakeEngine {
  std::vector<ConversionCall> calls;
  int max_depth = 0;
  std::function<void(const ConversionCall&)> during;  // runs inside each call
  // The notes that converting a path gives, each a line with its newline.
  std::map<std::string, std::vector<std::string>> notes;
};

FakeEngine& Engine();
