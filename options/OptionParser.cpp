// A component's option string: split into name and value pairs, each routed on its own.
#include <vector>

#include "log/FFLog.h"
#include "options/FFmpegOpt.h"

namespace ziv {

TOptionParser::TOptionParser(TFFOptions &options, const TFFBaseComponent *sender,
                             TLibraryKinds libraries, TReportError report)
    : options_(options), sender_(sender), libraries_(libraries), report_(std::move(report)) {}

void TOptionParser::Fail(const std::string &text, bool log) {
  lastErrorMessage_ = text;
  if (report_)
    report_(text, log);
  else if (log)
    GetLogger()->Log(sender_, llError, text);
}

bool TOptionParser::ParseOptions(const std::string &Options) {
  if (Options.empty()) return true;
  GetLogger()->Log(sender_, llInfo, ParseOptionsPrefix + Options);

  size_t characters = 0, arguments = 0;
  SplitArguments(Options.c_str(), nullptr, nullptr, characters, arguments);
  std::vector<char *> argv(arguments);
  std::vector<char> buffer(characters);
  SplitArguments(Options.c_str(), argv.data(), buffer.data(), characters, arguments);

  // The last entry is the empty closing one: a name at the end gets an empty value.
  size_t count = arguments - 1;
  bool result = true;
  for (size_t i = 0; i < count;) {
    const char *arg = argv[i];
    if (arg[0] == '-' && arg[1] != '\0') {
      if (!SetOption(arg + 1, argv[i + 1])) result = false;
      i += 2;
    } else {
      GetLogger()->Log(sender_, llError, InvalidOptionText);
      i += 1;
    }
  }
  return result;
}

bool TOptionParser::SetOption(const std::string &Name, const std::string &Value) {
  if (!FFLoader().LibsLoaded(libraries_)) {
    Fail(LibrariesNotLoadedText, true);
    return false;
  }
  if (options_.AddOption(Name, Value) != 0) {
    // The routing has logged why; the owner keeps the reason.
    Fail(LastOptionError(), false);
    return false;
  }
  return true;
}

} // namespace ziv
