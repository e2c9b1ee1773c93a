/*
 * Checks how one dictionary of codec options is split between the streams of an input, and how a
 * picture's rotation is read from its display matrix. The fixture opens a small generated file and
 * keeps one video and one audio stream; a test builds a dictionary, filters it for a stream and
 * compares the resulting entries, order included, with a literal list. One dictionary serves
 * several streams in turn, so some tests also check that filtering left it unchanged. The rotation
 * test stands apart from the fixture and opens a file of its own for each angle.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "options/FFmpegOpt.h"
#include "tests/options/LibraryLogTap.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// For contexts opened by avformat_open_input. avformat_close_input also sets the pointer it is
// given to null; here that is only the parameter, so the smart pointer's own value is not touched
// while it is deleting.
struct TInputClose {
  void operator()(AVFormatContext *s) const { avformat_close_input(&s); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputClose>;

// Returns null when the file can't be opened or probed. A failed avformat_open_input leaves
// nothing to free, so ownership starts only after it succeeds; from then on the early return
// closes the input.
TInputPtr OpenInput(const std::string &path) {
  AVFormatContext *raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  TInputPtr s(raw);
  if (avformat_find_stream_info(s.get(), nullptr) < 0) return nullptr;
  return s;
}

// Gives the first stream of the type in file order, or null. The stream belongs to the context and
// is valid only while that stays open.
AVStream *StreamOfType(AVFormatContext *s, AVMediaType type) {
  for (unsigned i = 0; i < s->nb_streams; ++i)
    if (s->streams[i]->codecpar->codec_type == type) return s->streams[i];
  return nullptr;
}

// av_dict_set copies both strings. With flags 0 it overwrites an entry with the same whole key, so
// "threads" and "threads:a" stay two entries.
TDictionary MakeDictionary(const TEntries &entries) {
  TDictionary d;
  for (const auto &[key, value] : entries) av_dict_set(d.Ref(), key.c_str(), value.c_str(), 0);
  return d;
}

// With no codec given, the stream's codec id decides which decoder is asked about the options.
TEntries Filtered(const TDictionary &options, AVFormatContext *s, AVStream *st) {
  return FilterCodecOptions(options.Get(), st->codecpar->codec_id, s, st, nullptr).Entries();
}

class StreamOptionsTest : public testing::Test {
protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests use Input, Video and
  // Audio without checking them again.
  void SetUp() override {
    test::LoadPlayerLibraries();
    // Video and audio whose decoders differ in what they know: ac3 has private options.
    std::string path = test::MediaFile(
        "options-av.mkv", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -f lavfi -i "
                          "sine=duration=1 -c:v mpeg4 -c:a ac3 -shortest");
    ASSERT_FALSE(path.empty());
    Input = OpenInput(path);
    ASSERT_TRUE(Input);
    Video = StreamOfType(Input.get(), AVMEDIA_TYPE_VIDEO);
    Audio = StreamOfType(Input.get(), AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(Video && Audio);
  }

  TInputPtr Input;
  // Video and Audio point into Input and must not be used after it is closed.
  AVStream *Video = nullptr;
  AVStream *Audio = nullptr;
};

// One dictionary and what each stream should get from it; an empty list means that the stream gets
// nothing.
struct TFilterCase {
  TEntries Options;
  TEntries ForVideo;
  TEntries ForAudio;
};

// In the last case video matches only "threads" and keeps 2, while audio takes 2 first and then 8
// from "threads:a", whose key is "threads" once cut. "threads:v:7" asks for the eighth video
// stream, and the file has one.
const TFilterCase FilterCases[] = {
    // Without a specifier a key goes to every stream whose decoder knows it.
    {{{"threads", "2"}}, {{"threads", "2"}}, {{"threads", "2"}}},
    {{{"skip_frame", "nokey"}}, {{"skip_frame", "nokey"}}, {}},
    // Known only to the ac3 decoder's private options.
    {{{"drc_scale", "0.5"}}, {}, {{"drc_scale", "0.5"}}},
    // Specifiers choose the streams and are cut from the key.
    {{{"threads:v", "3"}}, {{"threads", "3"}}, {}},
    {{{"threads:a:0", "4"}}, {}, {{"threads", "4"}}},
    {{{"threads:v:7", "5"}}, {}, {}},
    // "v" before a codec option: for video streams only, under the bare name.
    {{{"vthreads", "6"}}, {{"threads", "6"}}, {}},
    {{{"athreads", "7"}}, {}, {{"threads", "7"}}},
    {{{"no_such_codec_option", "1"}}, {}, {}},
    // A later key for the same option replaces an earlier one.
    {{{"threads", "2"}, {"threads:a", "8"}}, {{"threads", "2"}}, {{"threads", "8"}}},
};

TEST_F(StreamOptionsTest, EachStreamGetsTheOptionsThatApplyToIt) {
  for (const TFilterCase &c : FilterCases) {
    SCOPED_TRACE(c.Options.front().first);
    TDictionary options = MakeDictionary(c.Options);
    EXPECT_EQ(Filtered(options, Input.get(), Video), c.ForVideo);
    EXPECT_EQ(Filtered(options, Input.get(), Audio), c.ForAudio);
    EXPECT_EQ(options.Entries(), c.Options) << "the codec options stay as they were";
  }
}

// The error comes for either stream, although the valid "threads" stands first: no partial result
// is returned. MatchStreamSpecifier itself reports a bad specifier as a negative number, a match
// as 1 and no match as 0.
TEST_F(StreamOptionsTest, AMalformedSpecifierIsAnError) {
  TDictionary options = MakeDictionary({{"threads", "2"}, {"threads:q", "3"}});
  for (AVStream *st : {Video, Audio}) {
    try {
      Filtered(options, Input.get(), st);
      // Reached only when nothing was thrown. ADD_FAILURE records it and lets the loop go on to
      // the other stream.
      ADD_FAILURE() << "no error for stream " << st->index;
    } catch (const EStreamSpecifierError &e) {
      EXPECT_STREQ(e.what(), "invalid stream specification");
    }
  }
  EXPECT_EQ(options.Entries(), (TEntries{{"threads", "2"}, {"threads:q", "3"}}));
  EXPECT_LT(MatchStreamSpecifier(Input.get(), Video, "q"), 0);
  EXPECT_EQ(MatchStreamSpecifier(Input.get(), Video, "v"), 1);
  EXPECT_EQ(MatchStreamSpecifier(Input.get(), Video, "a"), 0);
}

// No decoder can be asked whether it knows a key, so even an unknown one passes. Specifiers still
// count: "threads:a" is dropped for the video stream.
TEST_F(StreamOptionsTest, WithoutADecoderEveryMatchingKeyIsPassedOn) {
  TDictionary options = MakeDictionary({{"no_such_codec_option", "1"}, {"threads:a", "2"}});
  EXPECT_EQ(FilterCodecOptions(options.Get(), AV_CODEC_ID_NONE, Input.get(), Video, nullptr).Entries(),
            (TEntries{{"no_such_codec_option", "1"}}));
}

TEST_F(StreamOptionsTest, AGivenCodecDecidesOverTheIdentifier) {
  TDictionary options = MakeDictionary({{"drc_scale", "0.5"}});
  const AVCodec *ac3 = avcodec_find_decoder(AV_CODEC_ID_AC3);
  ASSERT_NE(ac3, nullptr);
  EXPECT_EQ(FilterCodecOptions(options.Get(), AV_CODEC_ID_NONE, Input.get(), Audio, ac3).Entries(),
            (TEntries{{"drc_scale", "0.5"}}));
}

TEST_F(StreamOptionsTest, ProbingGetsOneDictionaryPerStream) {
  TDictionary options = MakeDictionary({{"threads:v", "3"}, {"drc_scale", "0.5"}});
  TStreamOptions perStream = StreamInfoOptions(Input.get(), options.Get());
  ASSERT_EQ(perStream.Count(), Input->nb_streams);
  ASSERT_NE(perStream.Data(), nullptr);
  // The pointer is handed to a TDictionary and its slot cleared at once, so that the array and the
  // TDictionary do not both hold the same dictionary.
  TDictionary forVideo(perStream.Data()[Video->index]);
  perStream.Data()[Video->index] = nullptr;
  TDictionary forAudio(perStream.Data()[Audio->index]);
  perStream.Data()[Audio->index] = nullptr;
  EXPECT_EQ(forVideo.Entries(), (TEntries{{"threads", "3"}}));
  EXPECT_EQ(forAudio.Entries(), (TEntries{{"drc_scale", "0.5"}}));

  // A context that was allocated but never opened has no streams, and then there is no array at
  // all. It is released with avformat_free_context, as there is no input to close.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> empty(
      avformat_alloc_context(), [](AVFormatContext *s) { avformat_free_context(s); });
  EXPECT_EQ(StreamInfoOptions(empty.get(), options.Get()).Data(), nullptr);
}

// Both threads read one dictionary and one format context, each for its own stream, 200 times.
TEST_F(StreamOptionsTest, SeveralThreadsMayFilterTheSameOptions) {
  TDictionary options = MakeDictionary({{"threads:v", "3"}, {"drc_scale", "0.5"}, {"threads:a", "1"}});
  std::atomic<int> wrong{0};
  auto work = [&](AVStream *st, const TEntries &expected) {
    try {
      for (int i = 0; i < 200; ++i)
        if (Filtered(options, Input.get(), st) != expected) ++wrong;
    } catch (...) {
      // An exception leaving a thread's function would end the whole test program, so it is
      // counted as a wrong result instead.
      ++wrong;
    }
  };
  std::thread video(work, Video, TEntries{{"threads", "3"}});
  std::thread audio(work, Audio, TEntries{{"drc_scale", "0.5"}, {"threads", "1"}});
  video.join();
  audio.join();
  EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------------------------
// Display rotation

struct TRotationCase {
  const char *Tag; // the rotate tag the file is made with; nullptr: none
  double Degrees;  // clockwise rotation of its display matrix
  // Set when the angle is no multiple of 90 and a warning is expected.
  bool Odd;
};

// Debian's ffmpeg 5.1 turns the rotate tag of a stream copy into the mp4 display matrix.
const TRotationCase RotationCases[] = {
    {nullptr, 0, false}, {"270", 90, false}, {"180", 180, false},
    {"90", 270, false},  {"315", 45, true},
};

// The tag and the angle read back add up to 360: tag 270 gives 90, tag 315 gives 45. The rotated
// files are stream copies of the plain one, so they differ from it in metadata and not in
// pictures.
TEST(StreamRotation, ReadsTheDisplayMatrixOfRealFiles) {
  test::LoadPlayerLibraries();
  std::string plain = test::MediaFile(
      "options-plain.mp4", "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4");
  ASSERT_FALSE(plain.empty());
  for (const TRotationCase &c : RotationCases) {
    SCOPED_TRACE(c.Tag ? c.Tag : "none");
    std::string path =
        c.Tag ? test::MediaFile(std::string("options-rotate") + c.Tag + ".mp4",
                                "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + c.Tag)
              : plain;
    TInputPtr input = OpenInput(path);
    ASSERT_TRUE(input);
    AVStream *video = StreamOfType(input.get(), AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);

    // Created after the file is open, so that messages from opening and probing are not among its
    // lines.
    test::TLibraryLogTap tap;
    EXPECT_NEAR(StreamRotation(video), c.Degrees, 1e-6);
    std::vector<test::TLibraryLine> lines = tap.Lines();
    if (c.Odd) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].Level, AV_LOG_WARNING);
      // rfind with position 0 tests only the beginning, so the message may go on after this line.
      EXPECT_EQ(lines[0].Text.rfind("Odd rotation angle.\n", 0), 0u) << lines[0].Text;
    } else {
      // The message is evaluated only if the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(lines.empty()) << lines.front().Text;
    }
  }
}

} // namespace
} // namespace ziv
