// Splitting of an option string by the desktop command-line rules.
#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Collects the output of a split; in the counting pass nothing is written.
struct TSplitWriter {
  char **Argv;
  char *Buffer;
  size_t Characters = 0;
  size_t Arguments = 0;

  void StartArgument() {
    if (Argv) Argv[Arguments] = Buffer + Characters;
    ++Arguments;
  }
  void Put(char c) {
    if (Buffer) Buffer[Characters] = c;
    ++Characters;
  }
};

} // namespace

void SplitArguments(const char *text, char **argv, char *buffer, size_t &characterCount,
                    size_t &argumentCount) {
  static char closingEntry[] = "";
  TSplitWriter out{argv, buffer};
  const char *p = text ? text : "";
  bool inQuotes = false;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    out.StartArgument();
    for (;;) {
      size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      bool delimiter = false;
      if (*p == '"') {
        if (backslashes % 2 == 0) {
          if (inQuotes && p[1] == '"' && p[2] == '\0') {
            // A doubled quote that ends the whole text: one literal quote, and the run ends.
            ++p;
          } else {
            delimiter = true;
          }
          inQuotes = !inQuotes;
        }
        backslashes /= 2;
      }
      for (; backslashes > 0; --backslashes) out.Put('\\');
      if (!*p || (!inQuotes && IsBlank(*p))) break;
      // UTF-8 needs no lead-byte care: no byte of a multi-byte sequence is below 0x80, so none
      // reads as a blank, a quote or a backslash.
      if (!delimiter) out.Put(*p);
      ++p;
    }
    out.Put('\0');
  }
  // The closing entry: callers take the argument after the last name as its value.
  if (argv) argv[out.Arguments] = closingEntry;
  ++out.Arguments;
  characterCount = out.Characters;
  argumentCount = out.Arguments;
}

std::vector<std::string> SplitArguments(const std::string &text) {
  size_t characters = 0, arguments = 0;
  SplitArguments(text.c_str(), nullptr, nullptr, characters, arguments);
  std::vector<char *> argv(arguments);
  std::vector<char> buffer(characters);
  SplitArguments(text.c_str(), argv.data(), buffer.data(), characters, arguments);
  return std::vector<std::string>(argv.begin(), argv.end() - 1);
}

} // namespace ziv
