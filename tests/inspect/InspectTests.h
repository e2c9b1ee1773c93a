#pragma once
// Shared pieces of the inspection tests: the media files they describe (made with ffmpeg),
// inputs opened the way the player opens them, and what ffprobe says about the same files.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "binding/AVDeviceStubs.h"
#include "binding/AVFormatStubs.h"
#include "options/FFmpegOpt.h"
#include "tests/support/TestSupport.h"

namespace ziv::inspecttest {

struct TContextDeleter {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using TInput = std::unique_ptr<AVFormatContext, TContextDeleter>;

// Opens and probes an input as the player's demux thread does; `format` names an input
// format (a device such as "lavfi"), empty for a file.
inline TInput OpenInput(const std::string &name, const char *format = nullptr) {
  const AVInputFormat *inputFormat = format ? av_find_input_format(format) : nullptr;
  EXPECT_TRUE(!format || inputFormat) << "no input format " << format;
  AVFormatContext *c = nullptr;
  int ret = avformat_open_input(&c, FileNameToLibrary(name), inputFormat, nullptr);
  EXPECT_EQ(ret, 0) << name << ": " << ErrorText("", ret);
  if (ret < 0) return nullptr;
  TInput input(c);
  ret = avformat_find_stream_info(c, nullptr);
  EXPECT_GE(ret, 0) << name << ": " << ErrorText("", ret);
  return input;
}

// Test programs may run at the same time: the file appears whole or not at all.
inline void WriteFile(const std::string &path, const std::string &text) {
  std::string temp = path + ".part." + std::to_string(::getpid());
  std::ofstream(temp, std::ios::binary) << text;
  std::filesystem::rename(temp, path);
}

inline std::string MediaDir() { return LUMACAP_TEST_MEDIA_DIR; }

// H.264 and AAC with container metadata.
inline std::string Mp4File() {
  return test::MediaFile(
      "inspect-h264-aac.mp4",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=440:duration=2 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -metadata title='Test clip' "
      "-metadata artist=Lumacap");
}

// Two audio streams, a subtitle stream, two chapters, and a comment of two lines.
inline std::string MatroskaFile() {
  std::string meta = MediaDir() + "/inspect-chapters.ffmeta";
  std::string subtitles = MediaDir() + "/inspect-subtitles.srt";
  std::filesystem::create_directories(MediaDir());
  WriteFile(meta, ";FFMETADATA1\n"
                  "title=Two voices\n"
                  "comment=first line\\\nsecond line\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Closing\n");
  WriteFile(subtitles, "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                       "2\n00:00:01,000 --> 00:00:02,000\nWorld\n");
  return test::MediaFile(
      "inspect-voices.mkv",
      "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i sine=frequency=880:duration=2 -i '" +
          subtitles + "' -i '" + meta +
          "' -map 0 -map 1 -map 2 -map_metadata 3 -map_chapters 3 -c:a pcm_s16le -c:s srt "
          "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:s:0 language=eng "
          "-disposition:a:0 default -disposition:a:1 original+comment "
          "-disposition:s:0 forced+hearing_impaired");
}

// Two programs sharing the video stream; the third stream is listed by no program.
inline std::string SharedProgramsFile() {
  return test::MediaFile(
      "inspect-shared-programs.ts",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 "
      "-f lavfi -i sine=frequency=300:duration=1 -map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 "
      "-program title=First:program_num=10:st=0:st=1 -program program_num=20:st=0");
}

// Two programs of one stream each and a stream outside both.
inline std::string SeparateProgramsFile() {
  return test::MediaFile(
      "inspect-separate-programs.ts",
      "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=1 -f lavfi -i sine=duration=1 "
      "-f lavfi -i sine=frequency=300:duration=1 -map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 "
      "-program title=First:program_num=10:st=0 -program title=Second:program_num=20:st=1");
}

inline std::string WavFile() {
  return test::MediaFile("inspect-tone.wav", "-f lavfi -i sine=frequency=440:duration=1.5");
}

// A capture-like input: a generator of the media libraries' device layer, no file behind it.
inline std::string TestPattern() { return "testsrc=size=160x120:rate=25"; }

// The inputs the tests describe, with the summary the component must report for each.
struct TInputCase {
  const char *What;
  std::string (*Name)();
  const char *Format; // an input format to open the name with; none for files
  int Streams, Programs;
  int AudioStreams, VideoStreams, SubtitleStreams;
  int FirstAudio, FirstVideo, FirstSubtitle;
};

inline void PrintTo(const TInputCase &c, std::ostream *out) { *out << c.What; }

inline const TInputCase InputCases[] = {
    {"mp4", Mp4File, nullptr, 2, 0, 1, 1, 0, 1, 0, -1},
    {"matroska", MatroskaFile, nullptr, 3, 0, 2, 0, 1, 0, -1, 2},
    {"shared programs", SharedProgramsFile, nullptr, 3, 2, 2, 1, 0, 1, 0, -1},
    {"separate programs", SeparateProgramsFile, nullptr, 3, 2, 2, 1, 0, 1, 0, -1},
    {"wav", WavFile, nullptr, 1, 0, 1, 0, 0, 0, -1, -1},
    {"test pattern", TestPattern, "lavfi", 1, 0, 0, 1, 0, -1, 0, -1},
};

// ffprobe's arguments for an input: the name, after the input format when there is one.
inline std::string ProbeInput(const std::string &name, const char *format) {
  return (format ? std::string("-f ") + format + " " : std::string()) + "'" + name + "'";
}

// ffprobe's values for an input, flattened: "format.duration", "streams.stream.0.time_base",
// "streams.stream.0.tags.language", ... without the quotes.
inline std::map<std::string, std::string> Probe(const std::string &name,
                                                const char *format = nullptr) {
  int status = 0;
  std::string out = test::RunCommand(
      "ffprobe -v error -show_format -show_streams -of flat " + ProbeInput(name, format), &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

// The media libraries' own description of the input, as ffprobe prints it, one line each.
inline std::vector<std::string> ProbeDump(const std::string &name, const char *format = nullptr) {
  int status = 0;
  std::string out = test::RunCommand(
      "ffprobe -hide_banner -v info " + ProbeInput(name, format) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("[")) lines.push_back(line); // the libraries' own log lines
  return lines;
}

inline std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the text does not end with a line break";
  return lines;
}

} // namespace ziv::inspecttest
