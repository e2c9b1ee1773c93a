// libFuzzer target: an option string as a user might type it, split and routed against the
// real media libraries. Built and run by scripts/fuzz-options.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "options/FFmpegOpt.h"

namespace ziv {
namespace {

// Routing refusals are logged through the libraries; the fuzzer's output stays readable.
void DropLibraryLine(void *, int, const char *, va_list) {}

constexpr TLibraryKinds OptionLibraries{lkAVUtil, lkSWScale, lkSWResample, lkAVCodec, lkAVFormat};

struct TFuzzState {
  TFFBaseComponent Owner;
  TFFOptions Options;
  TOptionParser Parser{Options, &Owner, OptionLibraries};
};

TFuzzState *State = nullptr;

[[noreturn]] void Broken(const char *what) {
  std::fprintf(stderr, "options_fuzz: %s\n", what);
  std::abort();
}

// The two passes of the splitter agree, and every argument lies inside the buffer.
void CheckSplit(const std::string &text) {
  size_t characters = 0, arguments = 0;
  SplitArguments(text.c_str(), nullptr, nullptr, characters, arguments);
  if (arguments == 0) Broken("no closing entry");
  std::vector<char *> argv(arguments);
  std::vector<char> buffer(characters);
  size_t filledCharacters = 0, filledArguments = 0;
  SplitArguments(text.c_str(), argv.data(), buffer.data(), filledCharacters, filledArguments);
  if (filledCharacters != characters || filledArguments != arguments) Broken("passes disagree");
  const char *end = buffer.data() + buffer.size();
  for (size_t i = 0; i + 1 < arguments; ++i) {
    if (argv[i] < buffer.data() || argv[i] >= end) Broken("argument outside the buffer");
    if (!std::memchr(argv[i], '\0', size_t(end - argv[i]))) Broken("argument not terminated");
  }
  if (argv[arguments - 1][0] != '\0') Broken("closing entry not empty");
  if (characters > 2 * text.size() + 2) Broken("more characters than the text can give");
}

} // namespace
} // namespace ziv

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ziv::TFFLoader &loader = ziv::FFLoader();
  loader.SetLibraryPath("");
  if (!loader.LoadLibs(ziv::OptionLibraries)) {
    std::fprintf(stderr, "options_fuzz: %s\n", loader.LastErrMsg().c_str());
    std::exit(1);
  }
  // The libraries stay mapped until the process ends: what they keep in their globals is then
  // still visible to the leak checker instead of turning into "leaks" when they are unloaded.
  for (int kind = 0; kind < ziv::LibraryKindCount; ++kind)
    if (ziv::OptionLibraries.Contains(ziv::TLibraryKind(kind)))
      dlopen(ziv::LibraryModulePath(loader.Status(ziv::TLibraryKind(kind)).Handle).c_str(),
             RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  ziv::av_log_set_callback(ziv::DropLibraryLine);
  static ziv::TFuzzState state;
  ziv::State = &state;
  ziv::State->Options.Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  ziv::CheckSplit(text);
  ziv::State->Parser.ParseOptions(text);
  ziv::State->Options.Reset();
  return 0;
}
