#pragma once
// Option handling and the library texts: command-line style option strings split and routed
// into the option dictionaries of the layer that knows each option (codec, format, scaler,
// resampler), the per-stream subsets of the codec options, the component set's own format
// registry, error texts for library codes and the input-name conversion.
//
// Text exchanged with the media libraries is UTF-8 here, so the 8-bit conversions are plain
// byte copies.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/AVCodecStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/FFBaseComponent.h"
#include "binding/FFLoad.h"

namespace ziv {

// ---------------------------------------------------------------------------------------------
// Dictionaries

// Owns one media-library dictionary. Ref() is the pointer-to-pointer the library's calls take
// (av_dict_set, avformat_open_input, avcodec_open2), which may replace the dictionary.
class TDictionary {
public:
  TDictionary() = default;
  explicit TDictionary(AVDictionary *dict) : dict_(dict) {}
  TDictionary(TDictionary &&other) noexcept : dict_(std::exchange(other.dict_, nullptr)) {}
  TDictionary &operator=(TDictionary &&other) noexcept;
  TDictionary(const TDictionary &) = delete;
  TDictionary &operator=(const TDictionary &) = delete;
  ~TDictionary() { Free(); }

  AVDictionary *Get() const { return dict_; }
  AVDictionary **Ref() { return &dict_; }
  AVDictionary *Release() { return std::exchange(dict_, nullptr); }
  explicit operator bool() const { return dict_ != nullptr; }

  // Frees the dictionary while the library's freeing entry is bound; with the library gone
  // the entries are kept, a later load frees them.
  void Free();
  int Count() const;
  // The value stored under exactly this key (case-sensitive), or nullptr.
  const char *Value(const char *key) const;
  // Every entry in dictionary order.
  std::vector<std::pair<std::string, std::string>> Entries() const;

private:
  AVDictionary *dict_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Splitting an option string into arguments

// Splits text by the desktop command-line rules: arguments are separated by blanks and tabs;
// double quotes group blanks into an argument and are dropped; 2n backslashes before a quote
// give n backslashes and a delimiting quote, 2n+1 give n backslashes and a literal quote;
// other backslashes are copied as they are. Inside a quoted run, a pair of quotes that ends the
// whole text gives one literal quote.
//
// With argv and buffer both null only the counts are computed. Otherwise argv needs room for
// argumentCount entries and buffer for characterCount bytes (as a counting pass gave them).
// argumentCount includes one closing entry that points to an empty text; characterCount counts
// every byte written, the terminating zeros included.
void SplitArguments(const char *text, char **argv, char *buffer, size_t &characterCount,
                    size_t &argumentCount);
// The real arguments of text (without the closing empty entry).
std::vector<std::string> SplitArguments(const std::string &text);

// ---------------------------------------------------------------------------------------------
// Routing options into the layers' dictionaries

inline constexpr const char *ScalerGeometryOptionText =
    "Directly using swscale dimensions/format options is not supported, please use the -s or "
    "-pix_fmt options";
inline constexpr const char *ErrorSettingOptionText = "Error setting option \"%s\"";
inline constexpr const char *OptionNotFoundText = "Option %s not found.";
inline constexpr const char *RoutingToBothText =
    "Routing option \"%s\" to both codec and muxer layer\n";
inline constexpr int DefaultScalerFlags = 4; // bicubic

// The message of the last option that the routing refused (process-wide).
std::string LastOptionError();
void SetLastOptionError(const std::string &text);

// A component's option dictionaries. Each name and value pair given lands in the dictionary of
// every layer that knows the name; the dictionaries are read when an input is opened (format),
// per stream when decoders are opened (codec), and by the filter graphs (scaler, resampler).
class TFFOptions {
public:
  TFFOptions() = default;
  ~TFFOptions() { FreeDictionaries(); }
  TFFOptions(const TFFOptions &) = delete;
  TFFOptions &operator=(const TFFOptions &) = delete;

  int ScalerFlags = DefaultScalerFlags;
  TDictionary ScalerOptions;
  TDictionary ResamplerOptions;
  TDictionary FormatOptions;
  // Keys may carry a stream specifier after ":" (see FilterCodecOptions).
  TDictionary CodecOptions;

  // Empties every dictionary, then sets the scaler's "flags" to "bicubic".
  void Reset();
  void FreeDictionaries();
  // 0 when routed, otherwise a negative media-library error code; LastOptionError says why.
  int AddOption(const std::string &Name, const std::string &Value);
  int RouteOption(const char *Name, const char *Value);
};

// ---------------------------------------------------------------------------------------------
// Option strings of a component (the player's ParseOptions and SetOption)

inline constexpr const char *LibrariesNotLoadedText = "FFmpeg libraries not loaded.";
inline constexpr const char *ParseOptionsPrefix = "ParseOptions: ";
inline constexpr const char *InvalidOptionText = "Invalid option found while parsing options, ignore";

// What a component that owns option dictionaries offers as ParseOptions and SetOption. The
// owner forwards to it; failures reach the owner through its report hook and are also kept
// here as LastErrorMessage.
class TOptionParser {
public:
  // Reports a failure: `log` asks for the text to be logged at error level with the owner as
  // sender (the routing has already logged the refusals it found); the owner keeps the text as
  // its last error either way.
  using TReportError = std::function<void(const std::string &text, bool log)>;

  // `libraries`: the libraries that must be loaded for options to be routed.
  TOptionParser(TFFOptions &options, const TFFBaseComponent *sender, TLibraryKinds libraries,
                TReportError report = nullptr);

  // True when every name and value pair was accepted, or the text is empty. A refused pair
  // does not stop the rest.
  bool ParseOptions(const std::string &Options);
  // True when the option was routed.
  bool SetOption(const std::string &Name, const std::string &Value);

  std::string LastErrorMessage() const { return lastErrorMessage_; }

private:
  void Fail(const std::string &text, bool log);

  TFFOptions &options_;
  const TFFBaseComponent *sender_;
  TLibraryKinds libraries_;
  TReportError report_;
  std::string lastErrorMessage_;
};

// ---------------------------------------------------------------------------------------------
// The component set's own input and output formats

// Registration order is lookup order. Registering a format twice keeps the first place;
// a format must stay alive while registered.
void RegisterOwnInputFormat(const AVInputFormat *format);
void UnregisterOwnInputFormat(const AVInputFormat *format);
void RegisterOwnOutputFormat(const AVOutputFormat *format);
void UnregisterOwnOutputFormat(const AVOutputFormat *format);

// The first registered input format with exactly this name, or nullptr.
const AVInputFormat *FindOwnInputFormat(const char *name);

// The class given to format contexts of own input formats ("FFFormatContext"). Its option
// table is the media libraries' format-context table, so every generic option applies to such
// contexts; its child classes are the private classes of the own formats. Valid while
// avformat is loaded.
const AVClass *OwnFormatClass();

// ---------------------------------------------------------------------------------------------
// Per-stream codec options

inline constexpr const char *InvalidStreamSpecificationText = "invalid stream specification";
inline constexpr const char *StreamOptionsAllocText = "Could not alloc memory for stream options.\n";
inline constexpr const char *OddRotationText =
    "Odd rotation angle.\n"
    "Please upload a sample of this file to https://streams.videolan.org/upload/ and tell the "
    "FFmpeg developers about it on ffmpeg-devel@ffmpeg.org.\n";

// Raised by FilterCodecOptions for a key whose stream specifier is malformed.
class EStreamSpecifierError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// 1: the stream matches the specifier, 0: it does not, negative: malformed specifier.
int MatchStreamSpecifier(AVFormatContext *FormatContext, AVStream *Stream, const char *Specifier);

// The codec options that apply to one stream, with stream specifiers removed. Options itself is
// left unchanged. Raises EStreamSpecifierError for a malformed specifier.
TDictionary FilterCodecOptions(const AVDictionary *Options, AVCodecID CodecId,
                               AVFormatContext *FormatContext, AVStream *Stream,
                               const AVCodec *Codec);

// One dictionary per stream of an input, in stream order, as avformat_find_stream_info takes
// them. Owns the array and the dictionaries.
class TStreamOptions {
public:
  TStreamOptions() = default;
  TStreamOptions(TStreamOptions &&other) noexcept
      : dicts_(std::exchange(other.dicts_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  TStreamOptions &operator=(TStreamOptions &&other) noexcept;
  TStreamOptions(const TStreamOptions &) = delete;
  TStreamOptions &operator=(const TStreamOptions &) = delete;
  ~TStreamOptions() { Free(); }

  // nullptr when there are no per-stream options (no streams, or the array could not be made).
  AVDictionary **Data() const { return dicts_; }
  unsigned Count() const { return count_; }
  void Free();

private:
  friend TStreamOptions StreamInfoOptions(AVFormatContext *, const AVDictionary *);
  AVDictionary **dicts_ = nullptr;
  unsigned count_ = 0;
};

// The per-stream codec options for probing the streams of a newly opened input. May raise
// EStreamSpecifierError.
TStreamOptions StreamInfoOptions(AVFormatContext *FormatContext, const AVDictionary *Options);

// The stream's clockwise display rotation in degrees, in [-0.9, 359.1); 0 without a display
// matrix. An angle that is no multiple of 90 is returned as it is, with a warning.
double StreamRotation(const AVStream *Stream);

// ---------------------------------------------------------------------------------------------
// Library texts

inline constexpr const char *ErrorNumberText = "Error number %d occurred";

// The message for a library error code (media-library tags, negated C-runtime error numbers of
// this system, and the socket-layer codes kept as data), behind "Prefix: " when Prefix is given.
std::string ErrorText(const std::string &Prefix, int Code);

// The codec identifier that an image file's extension suggests, 0 for none.
int IsImageFileName(const char *Name);

inline constexpr size_t FileNameBufferSize = 2048;

// Raised by FileNameToLibrary for a name that does not fit its buffer.
class EFileNameTooLong : public std::length_error {
public:
  using std::length_error::length_error;
};

// The input name in the form the media libraries are given, zero-terminated, in a buffer of
// FileNameBufferSize bytes that the next call on the same thread overwrites. A name that does
// not fit (with its terminating zero) raises EFileNameTooLong; it is never cut.
const char *FileNameToLibrary(const std::string &Name);
std::string FileNameFromLibrary(const char *Name);

} // namespace ziv
