// Converting the inputs of one pcximport run, with the console text, the
// files and the exit code of converting one input after another, in order.
#pragma once

#include <string>
#include <vector>

// One input, in the order of the run.
struct Input {
  std::string path;
  // Found in a listing: skipped without a word when it does not open as a
  // regular file.
  bool listed = false;
  // A folder that could not be listed: this message takes the input's place.
  std::string failure;
};

// Converts every input by mipsmith's job and prints, for each one handled,
// the output's path on a line of its own and then the job's lines, each
// message on a line of its own. Returns the exit code: 0 when at least one
// input was handled and none failed, 1 otherwise.
int ConvertAll(const std::vector<Input>& inputs);
