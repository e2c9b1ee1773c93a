// Routing of name and value pairs into the option dictionaries of the layers that know them.
#include <cstring>
#include <memory>
#include <mutex>

#include "binding/SwResampleStubs.h"
#include "binding/SwScaleStubs.h"
#include "log/FFLog.h"
#include "options/FFmpegOpt.h"

namespace ziv {

// ---------------------------------------------------------------------------------------------
// TDictionary

TDictionary &TDictionary::operator=(TDictionary &&other) noexcept {
  if (this != &other) {
    Free();
    dict_ = std::exchange(other.dict_, nullptr);
  }
  return *this;
}

void TDictionary::Free() {
  if (dict_ && av_dict_free) av_dict_free(&dict_);
}

int TDictionary::Count() const { return dict_ && av_dict_count ? av_dict_count(dict_) : 0; }

const char *TDictionary::Value(const char *key) const {
  if (!dict_ || !av_dict_get) return nullptr;
  const AVDictionaryEntry *e = av_dict_get(dict_, key, nullptr, AV_DICT_MATCH_CASE);
  return e ? e->value : nullptr;
}

std::vector<std::pair<std::string, std::string>> TDictionary::Entries() const {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!dict_ || !av_dict_get) return entries;
  const AVDictionaryEntry *e = nullptr;
  while ((e = av_dict_get(dict_, "", e, AV_DICT_IGNORE_SUFFIX)))
    entries.emplace_back(e->key, e->value);
  return entries;
}

// ---------------------------------------------------------------------------------------------
// LastOptionError

namespace {

std::mutex LastOptionErrorLock;
std::string LastOptionErrorText;

// Routing looks names up in the layers' classes as fake objects: av_opt_find takes a pointer
// to a class pointer for that.
constexpr int SearchChildrenAndFake = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
constexpr size_t MaxStrippedName = 127;

const AVOption *FindOption(const AVClass *cls, const char *name, int searchFlags) {
  if (!cls) return nullptr;
  const AVOption *o = av_opt_find(&cls, name, nullptr, 0, searchFlags);
  // An entry without flags belongs to no layer.
  return o && o->flags ? o : nullptr;
}

// "+flag" and "-flag" values of a flags option add to what an earlier pair set.
int DictFlags(const AVOption *o, const char *value) {
  return o->type == AV_OPT_TYPE_FLAGS && (value[0] == '+' || value[0] == '-') ? AV_DICT_APPEND
                                                                             : 0;
}

bool IsScalerGeometryOption(const char *name) {
  for (const char *n : {"srcw", "srch", "dstw", "dsth", "src_format", "dst_format"})
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

struct TSwsFree {
  void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct TSwrFree {
  void operator()(SwrContext *c) const { swr_free(&c); }
};

// A value is tried on a real scaler or resampler before it is kept: a refused value is known
// at parse time rather than when the filter graph is built.
int TryScalerOption(const char *name, const char *value) {
  std::unique_ptr<SwsContext, TSwsFree> sws(sws_alloc_context());
  return sws ? av_opt_set(sws.get(), name, value, 0) : AVERROR(ENOMEM);
}

int TryResamplerOption(const char *name, const char *value) {
  std::unique_ptr<SwrContext, TSwrFree> swr(swr_alloc());
  return swr ? av_opt_set(swr.get(), name, value, 0) : AVERROR(ENOMEM);
}

std::string Formatted(const char *format, const char *name) {
  std::string text(format);
  text.replace(text.find("%s"), 2, name);
  return text;
}

int RefuseValue(const char *name, int code) {
  std::string text = Formatted(ErrorSettingOptionText, name);
  SetLastOptionError(text);
  av_log(nullptr, AV_LOG_ERROR, "%s\n", text.c_str());
  return code;
}

} // namespace

std::string LastOptionError() {
  std::lock_guard guard(LastOptionErrorLock);
  return LastOptionErrorText;
}

void SetLastOptionError(const std::string &text) {
  std::lock_guard guard(LastOptionErrorLock);
  LastOptionErrorText = text;
}

// ---------------------------------------------------------------------------------------------
// TFFOptions

void TFFOptions::FreeDictionaries() {
  ScalerOptions.Free();
  ResamplerOptions.Free();
  FormatOptions.Free();
  CodecOptions.Free();
}

void TFFOptions::Reset() {
  FreeDictionaries();
  if (av_dict_set) av_dict_set(ScalerOptions.Ref(), "flags", "bicubic", 0);
}

int TFFOptions::AddOption(const std::string &Name, const std::string &Value) {
  return RouteOption(Name.c_str(), Value.c_str());
}

int TFFOptions::RouteOption(const char *Name, const char *Value) {
  if (std::strcmp(Name, "debug") == 0 || std::strcmp(Name, "fdebug") == 0)
    GetLogger()->SetLogLevel(llDebug);

  // The codec layer knows options per stream: "b:v" is "b" for the video streams.
  char stripped[MaxStrippedName + 1];
  size_t length = std::strcspn(Name, ":");
  if (length > MaxStrippedName) length = MaxStrippedName;
  std::memcpy(stripped, Name, length);
  stripped[length] = '\0';

  bool consumed = false;
  bool toCodec = false;
  const AVOption *o = nullptr;
  int ret = 0;

  const AVClass *codecClass = avcodec_get_class();
  // "vb", "ab", "sb": a codec option for one kind of stream.
  if ((o = FindOption(codecClass, stripped, SearchChildrenAndFake)) ||
      ((Name[0] == 'v' || Name[0] == 'a' || Name[0] == 's') &&
       (o = FindOption(codecClass, Name + 1, AV_OPT_SEARCH_FAKE_OBJ)))) {
    if ((ret = av_dict_set(CodecOptions.Ref(), Name, Value, DictFlags(o, Value))) < 0)
      return RefuseValue(Name, ret);
    consumed = toCodec = true;
  }

  if ((o = FindOption(avformat_get_class(), Name, SearchChildrenAndFake)) ||
      (o = FindOption(OwnFormatClass(), Name, SearchChildrenAndFake))) {
    if ((ret = av_dict_set(FormatOptions.Ref(), Name, Value, DictFlags(o, Value))) < 0)
      return RefuseValue(Name, ret);
    if (toCodec) av_log(nullptr, AV_LOG_VERBOSE, RoutingToBothText, Name);
    consumed = true;
  }

  if (!consumed && (o = FindOption(sws_get_class(), Name, SearchChildrenAndFake))) {
    ret = TryScalerOption(Name, Value);
    // Picture geometry belongs to the filter graph's own settings; this refusal wins over the
    // outcome of the trial.
    if (IsScalerGeometryOption(Name)) {
      SetLastOptionError(ScalerGeometryOptionText);
      av_log(nullptr, AV_LOG_ERROR, "%s\n", ScalerGeometryOptionText);
      return AVERROR(EINVAL);
    }
    if (ret < 0) return RefuseValue(Name, ret);
    if ((ret = av_dict_set(ScalerOptions.Ref(), Name, Value, DictFlags(o, Value))) < 0)
      return RefuseValue(Name, ret);
    consumed = true;
  }

  if (!consumed && (o = FindOption(swr_get_class(), Name, SearchChildrenAndFake))) {
    if ((ret = TryResamplerOption(Name, Value)) < 0) return RefuseValue(Name, ret);
    if ((ret = av_dict_set(ResamplerOptions.Ref(), Name, Value, DictFlags(o, Value))) < 0)
      return RefuseValue(Name, ret);
    consumed = true;
  }

  if (consumed) return 0;
  // Said here, so that the caller's last error names this option rather than an earlier one.
  std::string text = Formatted(OptionNotFoundText, Name);
  SetLastOptionError(text);
  av_log(nullptr, AV_LOG_ERROR, "%s\n", text.c_str());
  return AVERROR_OPTION_NOT_FOUND;
}

} // namespace ziv
