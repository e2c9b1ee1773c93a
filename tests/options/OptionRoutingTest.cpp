/*
 * Checks where a named option ends up among the codec, format, scaler and resampler dictionaries,
 * first through direct calls, then through parsed option strings, and last with an input format
 * registered by the test itself. The parser and own-format fixtures extend the routing fixture, so
 * they all work on its Options object and start from the same reset state. Results are read from
 * the dictionaries, from the last error text and from the log. LibraryLogTap sees the routing's
 * lines at av_log, while TLogCapture sees what the logger delivers.
 */
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/FFLog.h"
#include "options/FFmpegOpt.h"
#include "tests/options/LibraryLogTap.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// The entry Reset leaves in the scaler dictionary. Expected scaler contents therefore start from
// this, not from an empty list.
const TEntries ScalerDefaults = {{"flags", "bicubic"}};

class OptionRoutingTest : public testing::Test {
protected:
  // The last error text and the log level live outside Options, so resetting Options alone would
  // let one test's state reach the next.
  void SetUp() override {
    test::LoadPlayerLibraries();
    Options.Reset();
    SetLastOptionError("");
    savedLevel_ = GetLogger()->LogLevel();
  }
  // The debug options raise the logger's level, which would otherwise stay raised for later tests.
  void TearDown() override { GetLogger()->SetLogLevel(savedLevel_); }

  TFFOptions Options;

private:
  TLogLevel savedLevel_ = llInfo;
};

// Bits, because one option may land in several layers: "strict" expects lyCodec | lyFormat, which
// is 3.
enum TLayer : unsigned { lyCodec = 1, lyFormat = 2, lyScaler = 4, lyResampler = 8 };

// One option and all its expected effects. For a refusal, Line is the error text with a line feed
// and LastError the same text without it. The verbose notice for "strict" is no error and leaves
// LastError empty.
struct TRouteCase {
  const char *Name;
  const char *Value;
  int Result;
  unsigned Layers;
  int LineLevel;       // the library log line the routing writes; -1: none
  std::string Line;
  std::string LastError; // LastOptionError afterwards
};

// Puts name in place of the first "%s", so "Option %s not found." with "x" gives "Option x not
// found.". The format must contain "%s": otherwise find returns npos and replace throws.
std::string Quoted(const char *format, const char *name) {
  std::string text(format);
  return text.replace(text.find("%s"), 2, name);
}

// Refused rows have 0 for Layers, so the test also proves that a refusal stores nothing. The
// stream forms "b:v" and "vb" are expected in the codec layer like plain "b".
const TRouteCase RouteCases[] = {
    {"b", "1000k", 0, lyCodec, -1, "", ""},
    {"threads", "2", 0, lyCodec, -1, "", ""},
    {"b:v", "500k", 0, lyCodec, -1, "", ""},
    {"vb", "300k", 0, lyCodec, -1, "", ""},
    {"probesize", "32", 0, lyFormat, -1, "", ""},
    {"rtbufsize", "10000k", 0, lyFormat, -1, "", ""},
    {"strict", "experimental", 0, lyCodec | lyFormat, AV_LOG_VERBOSE,
     Quoted(RoutingToBothText, "strict"), ""},
    {"fdebug", "ts", 0, lyFormat, -1, "", ""},
    {"sws_flags", "bilinear", 0, lyScaler, -1, "", ""},
    {"dither_method", "triangular", 0, lyResampler, -1, "", ""},
    {"srcw", "100", AVERROR(EINVAL), 0, AV_LOG_ERROR, std::string(ScalerGeometryOptionText) + "\n",
     ScalerGeometryOptionText},
    // The geometry refusal wins over a value the scaler refuses itself.
    {"dst_format", "nonsense", AVERROR(EINVAL), 0, AV_LOG_ERROR,
     std::string(ScalerGeometryOptionText) + "\n", ScalerGeometryOptionText},
    {"sws_flags", "nonsense", AVERROR(EINVAL), 0, AV_LOG_ERROR,
     Quoted(ErrorSettingOptionText, "sws_flags") + "\n", Quoted(ErrorSettingOptionText, "sws_flags")},
    {"dither_method", "nonsense", AVERROR(EINVAL), 0, AV_LOG_ERROR,
     Quoted(ErrorSettingOptionText, "dither_method") + "\n",
     Quoted(ErrorSettingOptionText, "dither_method")},
    {"nosuchoption", "1", -1414549496, 0, AV_LOG_ERROR,
     Quoted(OptionNotFoundText, "nosuchoption") + "\n", Quoted(OptionNotFoundText, "nosuchoption")},
};

TEST_F(OptionRoutingTest, EachOptionLandsWhereItsLayerKnowsIt) {
  for (const TRouteCase &c : RouteCases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Value);
    // All rows share one fixture object, so each starts from cleared options and error text.
    Options.Reset();
    SetLastOptionError("");
    // Lives for one row only. The tap keeps a single current instance, and its destructor puts the
    // logger's hook back before the next row installs a new one.
    test::TLibraryLogTap tap;
    EXPECT_EQ(Options.RouteOption(c.Name, c.Value), c.Result);

    // Options are stored under the name as given: "b:v" stays "b:v" and is not shortened to "b".
    TEntries mine = {{c.Name, c.Value}};
    TEntries scaler = ScalerDefaults;
    // Scaler options are added behind the default entry. "sws_flags" has another key than "flags",
    // so both remain.
    if (c.Layers & lyScaler) scaler.emplace_back(c.Name, c.Value);
    EXPECT_EQ(Options.CodecOptions.Entries(), c.Layers & lyCodec ? mine : TEntries{});
    EXPECT_EQ(Options.FormatOptions.Entries(), c.Layers & lyFormat ? mine : TEntries{});
    EXPECT_EQ(Options.ScalerOptions.Entries(), scaler);
    EXPECT_EQ(Options.ResamplerOptions.Entries(), c.Layers & lyResampler ? mine : TEntries{});

    // A refused trial may add the library's own explanation before the routing's line.
    std::vector<test::TLibraryLine> lines = tap.Lines();
    // The message may use lines.front() because it is evaluated only when the check fails, and
    // then there is at least one line.
    if (c.LineLevel < 0)
      EXPECT_TRUE(lines.empty()) << lines.front().Text;
    else
      EXPECT_TRUE(tap.Contains(c.LineLevel, c.Line)) << c.Line;
    EXPECT_EQ(LastOptionError(), c.LastError);
  }
}

TEST_F(OptionRoutingTest, AVeryLongNameIsRefusedUnderItsFullName) {
  std::string name(300, 'x');
  // The same name with a stream specifier: the message must quote all 302 characters, the ":v"
  // included.
  std::string specified = name + ":v";
  for (const std::string &n : {name, specified}) {
    EXPECT_EQ(Options.AddOption(n, "1"), AVERROR_OPTION_NOT_FOUND);
    EXPECT_EQ(LastOptionError(), "Option " + n + " not found.");
  }
  EXPECT_EQ(Options.CodecOptions.Count(), 0);
}

TEST_F(OptionRoutingTest, DebugSwitchesTheLoggerToDebugWhateverTheValue) {
  for (const char *name : {"debug", "fdebug"}) {
    // Set back for each name, so that "fdebug" cannot pass on the level "debug" left behind.
    GetLogger()->SetLogLevel(llInfo);
    // The result is not checked: the value is nonsense, and only the change of level matters here.
    Options.RouteOption(name, "no-such-flag");
    EXPECT_EQ(GetLogger()->LogLevel(), llDebug) << name;
  }
}

// A value with a leading sign is joined to the text already stored, giving "+nobuffer+genpts". A
// value without one discards what was there.
TEST_F(OptionRoutingTest, SignedFlagValuesAddUpAndPlainOnesReplace) {
  Options.AddOption("fflags", "+nobuffer");
  Options.AddOption("fflags", "+genpts");
  EXPECT_STREQ(Options.FormatOptions.Value("fflags"), "+nobuffer+genpts");
  Options.AddOption("fflags", "discardcorrupt");
  EXPECT_STREQ(Options.FormatOptions.Value("fflags"), "discardcorrupt");
}

// Puts one option into each of the four layers first, so that every dictionary has something for
// Reset to remove.
TEST_F(OptionRoutingTest, ResetKeepsOnlyTheScalerDefault) {
  Options.AddOption("b", "1");
  Options.AddOption("probesize", "32");
  Options.AddOption("sws_flags", "lanczos");
  Options.AddOption("dither_method", "triangular");
  Options.Reset();
  EXPECT_EQ(Options.CodecOptions.Entries(), TEntries{});
  EXPECT_EQ(Options.FormatOptions.Entries(), TEntries{});
  EXPECT_EQ(Options.ScalerOptions.Entries(), ScalerDefaults);
  EXPECT_EQ(Options.ResamplerOptions.Entries(), TEntries{});
  EXPECT_EQ(Options.ScalerFlags, 4);
}

// ---------------------------------------------------------------------------------------------
// Option strings

constexpr const char *ViewerOptions =
    "-fflags nobuffer -analyzeduration 10000 -max_delay 0 -fpsprobesize 5 -probesize 32 "
    "-rtbufsize 10000k";

class OptionParserTest : public OptionRoutingTest {
protected:
  TFFBaseComponent Owner;
  // Writes into the base fixture's Options, where the tests read the results. Owner is declared
  // first so that it exists before the parser takes its address and outlives it.
  TOptionParser Parser{Options, &Owner, PlayerLibraries};
};

TEST_F(OptionParserTest, TheViewersOptionsAllLandInTheFormatLayer) {
  // Must exist before the parse, or the line announcing the options could be missed.
  test::TLogCapture log;
  EXPECT_TRUE(Parser.ParseOptions(ViewerOptions));
  // Entries keep the order of the string and the values stay text: "10000k" is not turned into a
  // number.
  EXPECT_EQ(Options.FormatOptions.Entries(), (TEntries{{"fflags", "nobuffer"},
                                                       {"analyzeduration", "10000"},
                                                       {"max_delay", "0"},
                                                       {"fpsprobesize", "5"},
                                                       {"probesize", "32"},
                                                       {"rtbufsize", "10000k"}}));
  EXPECT_EQ(Options.CodecOptions.Entries(), TEntries{});
  EXPECT_EQ(Options.ScalerOptions.Entries(), ScalerDefaults);
  EXPECT_EQ(Options.ResamplerOptions.Entries(), TEntries{});
  // Log lines are delivered by another thread, so the test waits for the line instead of looking
  // once.
  EXPECT_TRUE(log.WaitFor(std::string(ParseOptionsPrefix) + ViewerOptions));
  EXPECT_EQ(Parser.LastErrorMessage(), "");
}

// InvalidLines counts error lines about misplaced words. Such words do not make the parse fail;
// Result is false only where an option was refused.
struct TParseCase {
  const char *Text;
  bool Result;
  TEntries Format;
  int InvalidLines;
  const char *LastError;
};

// A lone "-" is one invalid word. In "probesize 32 -" no word names an option, which gives three
// lines and an empty dictionary. A name at the end without a value is stored with an empty one,
// and quotes keep "10 000" together but are not stored.
const TParseCase ParseCases[] = {
    {"-fflags nobuffer -probesize", true, {{"fflags", "nobuffer"}, {"probesize", ""}}, 0, ""},
    {"- -probesize 32", true, {{"probesize", "32"}}, 1, ""},
    {"probesize 32 -", true, {}, 3, ""},
    {"-analyzeduration \"10 000\" -fflags \"+genpts\"", true,
     {{"analyzeduration", "10 000"}, {"fflags", "+genpts"}}, 0, ""},
    // "--x" names the option "-x"; the refusal stops nothing after it.
    {"--x 1 -probesize 32", false, {{"probesize", "32"}}, 0, "Option -x not found."},
    // The last refusal is the one kept, whichever path refused it.
    {"-nosuch 1 -srcw 10", false, {}, 0, ScalerGeometryOptionText},
    {"-srcw 10 -nosuch 1", false, {}, 0, "Option nosuch not found."},
};

TEST_F(OptionParserTest, TableOfOptionStrings) {
  for (const TParseCase &c : ParseCases) {
    SCOPED_TRACE(c.Text);
    Options.Reset();
    test::TLogCapture log;
    EXPECT_EQ(Parser.ParseOptions(c.Text), c.Result);
    EXPECT_EQ(Options.FormatOptions.Entries(), c.Format);
    EXPECT_EQ(Parser.LastErrorMessage(), c.LastError);
    // Lets outstanding lines arrive before counting; a count taken too early could be too low.
    log.Sync();
    int invalid = 0;
    for (const test::TCapturedLine &l : log.Lines())
      if (l.Text == InvalidOptionText && l.Level == llError) ++invalid;
    EXPECT_EQ(invalid, c.InvalidLines);
    EXPECT_TRUE(log.Contains(std::string(ParseOptionsPrefix) + c.Text));
  }
}

TEST_F(OptionParserTest, AnEmptyStringIsAcceptedSilently) {
  test::TLogCapture log;
  EXPECT_TRUE(Parser.ParseOptions(""));
  // The absence of a line proves something only after pending lines have been delivered.
  log.Sync();
  EXPECT_FALSE(log.Contains(ParseOptionsPrefix));
  EXPECT_EQ(Options.FormatOptions.Entries(), TEntries{});
}

TEST_F(OptionParserTest, WithoutItsLibrariesNothingIsRoutedAndTheOwnerIsTold) {
  std::vector<std::pair<std::string, bool>> reports;
  // The Media SDK is never loaded: a component that needs it has no libraries.
  TOptionParser parser(Options, &Owner, TLibraryKinds{lkMFX},
                       [&](const std::string &text, bool log) { reports.emplace_back(text, log); });
  EXPECT_FALSE(parser.SetOption("probesize", "32"));
  EXPECT_FALSE(parser.ParseOptions("-probesize 32"));
  EXPECT_EQ(parser.LastErrorMessage(), LibrariesNotLoadedText);
  // One report for each of the two calls. The flag is true because nothing has been logged about
  // the failure yet.
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{LibrariesNotLoadedText, true},
                                                                {LibrariesNotLoadedText, true}}));
  EXPECT_EQ(Options.FormatOptions.Entries(), TEntries{});
}

TEST_F(OptionParserTest, WithoutAReportHookFailuresAreLoggedByTheParser) {
  test::TLogCapture log;
  // Without the fourth argument there is nobody to tell, so the parser has to write the line
  // itself.
  TOptionParser parser(Options, &Owner, TLibraryKinds{lkMFX});
  EXPECT_FALSE(parser.SetOption("probesize", "32"));
  EXPECT_TRUE(log.WaitFor(LibrariesNotLoadedText));
}

TEST_F(OptionParserTest, RefusalsReachTheOwnerWithoutASecondLogLine) {
  std::vector<std::pair<std::string, bool>> reports;
  TOptionParser parser(Options, &Owner, PlayerLibraries,
                       [&](const std::string &text, bool log) { reports.emplace_back(text, log); });
  EXPECT_FALSE(parser.SetOption("srcw", "1"));
  EXPECT_TRUE(parser.SetOption("probesize", "32"));
  // The flag is false because the routing has already logged the refusal. The accepted option adds
  // no report.
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{ScalerGeometryOptionText, false}}));
}

// ---------------------------------------------------------------------------------------------
// Own formats

struct TOwnPrivate {
  // Must stay the first member: the option functions take any object as a pointer to a structure
  // that begins with its class pointer.
  const AVClass *Class;
  int Level;
};

class OwnFormatTest : public OptionRoutingTest {
protected:
  void SetUp() override {
    // The base set-up comes first because it loads the libraries.
    OptionRoutingTest::SetUp();
    privateOptions_[0] = AVOption{};
    privateOptions_[0].name = "lumatest_level";
    privateOptions_[0].help = "a level known only to the test's own input format";
    privateOptions_[0].offset = offsetof(TOwnPrivate, Level);
    privateOptions_[0].type = AV_OPT_TYPE_INT;
    // The minimum stays 0 from the zeroed structure, so the option accepts 0 to 100.
    privateOptions_[0].max = 100;
    privateOptions_[0].flags = AV_OPT_FLAG_DECODING_PARAM;
    // An entry without a name ends the table; without it the library would read past the array.
    privateOptions_[1] = AVOption{};
    privateClass_.class_name = "lumatest";
    privateClass_.item_name = av_default_item_name;
    privateClass_.option = privateOptions_;
    privateClass_.version = LIBAVUTIL_VERSION_INT;
    Format.name = "lumatest";
    Format.long_name = "own input format of the option tests";
    Format.priv_class = &privateClass_;
    // The registry hands back this very address, so Format must stay alive until it is
    // unregistered in TearDown.
    RegisterOwnInputFormat(&Format);
  }
  void TearDown() override {
    // Some tests have already removed the format by now, so unregistering one that is not
    // registered has to be harmless.
    UnregisterOwnInputFormat(&Format);
    OptionRoutingTest::TearDown();
  }

  AVInputFormat Format{};

private:
  AVOption privateOptions_[2];
  AVClass privateClass_{};
};

// Frees the context together with its private data, which therefore must come from the library's
// allocator.
struct TFormatContextClose {
  void operator()(AVFormatContext *s) const { avformat_free_context(s); }
};
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextClose>;

TEST_F(OwnFormatTest, RegisteredFormatsAreFoundByTheirExactName) {
  EXPECT_EQ(FindOwnInputFormat("lumatest"), &Format);
  EXPECT_EQ(FindOwnInputFormat("LumaTest"), nullptr);
  EXPECT_EQ(FindOwnInputFormat("lumatest "), nullptr);
  EXPECT_EQ(FindOwnInputFormat(nullptr), nullptr);
  // SetUp has registered the format already. A single removal must be enough even after this
  // second registration.
  RegisterOwnInputFormat(&Format);
  UnregisterOwnInputFormat(&Format);
  EXPECT_EQ(FindOwnInputFormat("lumatest"), nullptr);
}

TEST_F(OwnFormatTest, TheOwnClassCarriesEveryGenericFormatOption) {
  const AVClass *own = OwnFormatClass();
  EXPECT_STREQ(own->class_name, "FFFormatContext");
  EXPECT_EQ(own->version, AV_VERSION_INT(56, 70, 100));
  EXPECT_EQ(own->category, AV_CLASS_CATEGORY_MUXER);
  const AVClass *generic = avformat_get_class();
  int count = 0;
  for (const AVOption *o = nullptr; (o = av_opt_next(&generic, o));) {
    // Constants are named values of other options. av_opt_find does not return them when no unit
    // is given, so the check below would fail on them.
    if (o->type == AV_OPT_TYPE_CONST) continue;
    ++count;
    // Compares addresses: the own class must offer the library's own entry, not a copy of it.
    EXPECT_EQ(av_opt_find(&own, o->name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ), o) << o->name;
  }
  // Keeps the test from passing when the loop found no options at all.
  EXPECT_GT(count, 20);
  // Its children are the own formats' private classes, not the library's formats.
  constexpr int children = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
  // Each class must find its own formats' private option and miss the other's: "raw_packet_size"
  // belongs to a format of the library. The fake-object flag makes the search walk classes, since
  // no context exists here.
  EXPECT_NE(av_opt_find(&own, "lumatest_level", nullptr, 0, children), nullptr);
  EXPECT_EQ(av_opt_find(&generic, "lumatest_level", nullptr, 0, children), nullptr);
  EXPECT_NE(av_opt_find(&generic, "raw_packet_size", nullptr, 0, children), nullptr);
  EXPECT_EQ(av_opt_find(&own, "raw_packet_size", nullptr, 0, children), nullptr);
}

TEST_F(OwnFormatTest, AnOptionOnlyAnOwnFormatKnowsIsRoutedToTheFormatLayer) {
  EXPECT_EQ(Options.AddOption("lumatest_level", "3"), 0);
  EXPECT_STREQ(Options.FormatOptions.Value("lumatest_level"), "3");
  // With the format gone no layer knows the name any more, so the same call is now refused.
  UnregisterOwnInputFormat(&Format);
  EXPECT_EQ(Options.AddOption("lumatest_level", "4"), AVERROR_OPTION_NOT_FOUND);
}

TEST_F(OwnFormatTest, GenericOptionsApplyToAContextOfAnOwnFormat) {
  TFFBaseComponent owner;
  TOptionParser parser(Options, &owner, PlayerLibraries);
  ASSERT_TRUE(parser.ParseOptions("-fflags nobuffer -probesize 32 -lumatest_level 7"));
  EXPECT_EQ(Options.FormatOptions.Count(), 3);

  // What the demux thread does for a context of an own input format.
  TFormatContextPtr s(avformat_alloc_context());
  ASSERT_TRUE(s);
  // Replaces the class set by the allocation, so that the option calls below go through the own
  // table.
  s->av_class = OwnFormatClass();
  s->iformat = &Format;
  // Allocated with av_mallocz because the context frees it through priv_data.
  auto *priv = static_cast<TOwnPrivate *>(av_mallocz(sizeof(TOwnPrivate)));
  ASSERT_NE(priv, nullptr);
  // Has to be set before options are applied to priv, which finds its table through this pointer.
  priv->Class = Format.priv_class;
  s->priv_data = priv;

  EXPECT_STREQ(s->av_class->item_name(s.get()), "lumatest");
  EXPECT_EQ(s->av_class->get_category(s.get()), AV_CLASS_CATEGORY_DEMUXER);
  // As the input open applies them: the context's own table first, then the format's private
  // options.
  EXPECT_EQ(av_opt_set_dict(s.get(), Options.FormatOptions.Ref()), 0);
  // av_opt_set_dict takes out the entries it could apply and leaves the rest. Of the three options
  // two belong to the context, so only the private one remains for the second call.
  EXPECT_EQ(Options.FormatOptions.Entries(), (TEntries{{"lumatest_level", "7"}}));
  EXPECT_TRUE(s->flags & AVFMT_FLAG_NOBUFFER);
  EXPECT_EQ(s->probesize, 32);
  EXPECT_EQ(av_opt_set_dict(priv, Options.FormatOptions.Ref()), 0);
  EXPECT_EQ(Options.FormatOptions.Count(), 0) << "every option was taken";
  EXPECT_EQ(priv->Level, 7);
  // The private data is a child of the context.
  EXPECT_EQ(av_opt_set(s.get(), "lumatest_level", "9", AV_OPT_SEARCH_CHILDREN), 0);
  EXPECT_EQ(priv->Level, 9);
}

TEST_F(OwnFormatTest, TheOwnClassNamesContextsWithoutFormat) {
  TFormatContextPtr s(avformat_alloc_context());
  ASSERT_TRUE(s);
  const AVClass *own = OwnFormatClass();
  EXPECT_STREQ(own->item_name(s.get()), "NULL");
  EXPECT_EQ(own->get_category(s.get()), AV_CLASS_CATEGORY_MUXER);
  // The registered format does not count here: for a real context the children come from its own
  // private data, and this one has none.
  EXPECT_EQ(own->child_next(s.get(), nullptr), nullptr);
}

} // namespace
} // namespace ziv
