#include "messages/messages.h"

#include <cstdio>

std::string FormatTextV(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

std::string InvalidInputText(const char* extension, const char* path) {
  return FormatText("Invalid input %s file: %s\n", extension, path);
}

std::string NotA256ColourPcxText(const char* path) {
  return FormatText("Not a 256-colour PCX image: %s\n", path);
}

std::string UnsupportedImageText(const char* path, const char* kind_name, const char* detail) {
  return FormatText("%s is a %s image of a kind that is not read: %s. Not converted.\n", path, kind_name,
                    detail);
}

std::string CutShortText(const char* path, unsigned width, unsigned height) {
  return FormatText("%s is cut short before the end of its %u x %u pixels. Not converted.\n", path, width,
                    height);
}

std::string PcxTooLargeText(const char* path) { return FormatText("Image too large to convert: %s\n", path); }

std::string SidesTooLargeText(const char* path, unsigned width, unsigned height, unsigned largest) {
  return FormatText("%s is %u x %u pixels, more than %u on a side. Not converted.\n", path, width, height,
                    largest);
}

std::string OutOfMemoryText(const char* path) {
  return FormatText("Not enough memory to convert %s\n", path);
}

std::string CouldNotReadText(const char* path, const char* reason) {
  return FormatText("Could not read %s: %s\n", path, reason);
}

const char* NotARegularFileReason() { return "not a regular file"; }

std::string CouldNotListText(const char* folder) {
  return FormatText("Could not list the folder %s\n", folder);
}

std::string NotAnImageText(const char* path) {
  return FormatText("%s is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not converted.\n",
                    path);
}

std::string NoInputText(const char* folder, const char* patterns, bool recursive) {
  if (recursive) {
    return folder ? FormatText("%s and its subfolders hold no %s file.\n", folder, patterns)
                  : FormatText("The current directory and its subfolders hold no %s file.\n", patterns);
  }
  return folder ? FormatText("%s holds no %s file; subfolders are searched only with --recursive.\n", folder,
                             patterns)
                : FormatText(
                      "The current directory holds no %s file; subfolders are searched only with "
                      "--recursive.\n",
                      patterns);
}

std::string SharedOutputText(const char* later, const char* output, const char* earlier) {
  return FormatText("%s is not converted: its output %s is that of %s.\n", later, output, earlier);
}

std::string CouldNotMakeFolderText(const char* folder, const char* reason) {
  return FormatText("Could not make the folder %s: %s\n", folder, reason);
}

std::string FailuresSummaryText(std::size_t failed, std::size_t inputs) {
  // Through unsigned long long: the Windows C runtime knows no %zu.
  return FormatText("%llu of %llu %s failed:\n", static_cast<unsigned long long>(failed),
                    static_cast<unsigned long long>(inputs), inputs == 1 ? "input" : "inputs");
}

std::string NotAPaletteFileText(const char* path, const char* reason) {
  return FormatText("Not a palette file: %s: %s\n", path, reason);
}

std::string PaletteOfNoKindReason() {
  return "it is none of the kinds of palette file: 768 bytes, JASC-PAL, GIMP, PCX, indexed PNG, M8";
}

std::string PaletteTooManyColoursReason(unsigned colours) {
  return FormatText("it has %u colours, more than 256", colours);
}

std::string PaletteLineNotAColourReason(unsigned line) {
  return FormatText("line %u is not a colour of three numbers from 0 to 255", line);
}

std::string PaletteWithoutColoursReason() { return "it has no colours"; }

std::string PaletteJascVersionReason() { return "line 2 is not the version 0100 of JASC-PAL"; }

std::string PaletteJascCountReason() { return "line 3 is not a number of colours from 1 to 256"; }

std::string PaletteEndsEarlyReason(unsigned colours, unsigned announced) {
  return FormatText("it ends after %u of the %u colours it announces", colours, announced);
}

std::string PaletteLineAfterColoursReason(unsigned line) {
  return FormatText("line %u follows its last colour", line);
}

std::string TransparencyNoteText(const char* path, unsigned red, unsigned green, unsigned blue) {
  return FormatText(
      "%s has transparent pixels: laid on %u,%u,%u, as M8 textures are opaque (see "
      "--transparent-index).\n",
      path, red, green, blue);
}

std::string LongTextureNameNoteText(const char* path, const char* name) {
  return FormatText("%s gives a texture name longer than 31 characters: it is named %s.\n", path, name);
}

std::string TakesNoFileOrFolderText(const char* pattern) {
  return FormatText("takes no FILE or FOLDER: it converts every %s file of the current directory", pattern);
}

std::string CouldNotOpenText(const char* path) { return FormatText("Could not open %s for writing.", path); }

std::string CouldNotOpenReasonText(const char* path, const char* reason) {
  return FormatText("Could not open %s for writing: %s\n", path, reason);
}

std::string CouldNotWriteText(const char* path, const char* reason) {
  return FormatText("Could not write %s: %s\n", path, reason);
}

std::string DepfileCannotNameText(const char* path, const char* depfile) {
  return FormatText("%s cannot be named in the depfile %s: make and ninja read no such name.\n", path,
                    depfile);
}

std::string PaintedLevelSizeText(const char* painted, unsigned width, unsigned height, int level,
                                 const char* input, unsigned level_width, unsigned level_height) {
  return FormatText("%s is %u x %u pixels, not the %u x %u of level %d of %s's texture. Not converted.\n",
                    painted, width, height, level_width, level_height, level, input);
}

std::string PaintedLevelPastChainText(const char* painted, int level, const char* input, int last_level) {
  return FormatText("%s is level %d of %s's texture, which has levels 0 to %d. Not converted.\n", painted,
                    level, input, last_level);
}

std::string TwoPaintedLevelsText(const char* input, int level, const char* first, const char* second) {
  return FormatText("%s has two painted levels %d, %s and %s. Not converted.\n", input, level, first, second);
}
