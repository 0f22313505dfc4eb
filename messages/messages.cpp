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

std::string CouldNotListText(const char* folder) {
  return FormatText("Could not list the folder %s\n", folder);
}

std::string NotAnImageText(const char* path) {
  return FormatText("%s is not an image that m8import reads (PCX, PNG, TGA, JPEG, BMP). Not converted.\n",
                    path);
}

std::string NotAPaletteFileText(const char* path) { return FormatText("Not a palette file: %s\n", path); }

std::string TransparencyNoteText(const char* path, unsigned red, unsigned green, unsigned blue) {
  return FormatText(
      "%s has transparent pixels: laid on %u,%u,%u, as M8 textures are opaque (see "
      "--transparent-index).\n",
      path, red, green, blue);
}

std::string CouldNotOpenText(const char* path) { return FormatText("Could not open %s for writing.", path); }

std::string CouldNotWriteText(const char* path, const char* reason) {
  return FormatText("Could not write %s: %s\n", path, reason);
}

std::string DepfileCannotNameText(const char* path, const char* depfile) {
  return FormatText("%s cannot be named in the depfile %s: make and ninja read no such name.\n", path,
                    depfile);
}
