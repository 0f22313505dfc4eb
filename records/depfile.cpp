#include "records/depfile.h"

#include <cstring>

std::optional<std::string> DepfilePath(const std::string& path, bool target) {
  if (path.empty() || path.front() == '~') return std::nullopt;
  const char last = path.back();
  if (last == '\\' || last == ':') return std::nullopt;
  if (last == ')' && path.find('(') != std::string::npos) return std::nullopt;
  std::string escaped;
  std::size_t backslashes = 0;  // right before the current character
  for (const char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::strchr("*?&'\";|^`<>=[", c) != nullptr) return std::nullopt;
    if (c == '%' && target) return std::nullopt;
    if (backslashes > 0 && (c == '#' || c == '$' || c == ':')) return std::nullopt;
    if (c == ' ') {
      // 2N + 1 backslashes and a space stand for N backslashes and a space.
      escaped.append(backslashes, '\\');
      escaped += "\\ ";
    } else if (c == '#' || c == ':') {
      escaped += '\\';
      escaped += c;
    } else if (c == '$') {
      escaped += "$$";
    } else {
      escaped += c;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return escaped;
}

std::optional<std::string> DepfileRule(const std::string& output, const std::vector<std::string>& inputs,
                                       std::string& refused) {
  std::optional<std::string> rule = DepfilePath(output, true);
  if (!rule) {
    refused = output;
    return std::nullopt;
  }
  *rule += ':';
  for (const std::string& input : inputs) {
    const std::optional<std::string> escaped = DepfilePath(input, false);
    if (!escaped) {
      refused = input;
      return std::nullopt;
    }
    *rule += ' ';
    *rule += *escaped;
  }
  *rule += '\n';
  return rule;
}
