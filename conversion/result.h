// What a conversion reports: what happened, as a status that callers
// decide by, and the message that the programs show for it. No caller
// reads the text to learn what happened.
#pragma once

#include <string>

enum class ConversionStatus {
  Converted,          // the output is complete and in place (or in memory)
  InvalidInput,       // not a readable file of its kind
  Unsupported,        // a variant of its kind that is not read
  CutShort,           // a PCX image whose data end before its last pixel
  TooLarge,           // more pixels on a side than are read
  NotAnImage,         // of no kind that the program reads
  OutOfMemory,        // the memory the image needs cannot be had
  CannotOpenOutput,   // the output cannot be created
  CannotWriteOutput,  // writing the output, or moving it into place, failed
};

struct ConversionResult {
  ConversionStatus status = ConversionStatus::Converted;
  // The message the programs show, formatted as the plain form of the job
  // hands it to ReportError (with a final newline or, for the texts that
  // have none, without); empty for Converted. mipsmith shows it as it is.
  std::string message;
  // The same failure with the system's reason where one is known ("Could
  // not read a.png: Permission denied\n"), as the console importers show
  // it; empty when it is the message itself.
  std::string detailed;

  bool converted() const { return status == ConversionStatus::Converted; }
  // What the console importers show.
  const std::string& console_text() const { return detailed.empty() ? message : detailed; }
};

inline ConversionResult Failed(ConversionStatus status, std::string message, std::string detailed = {}) {
  return ConversionResult{status, std::move(message), std::move(detailed)};
}
