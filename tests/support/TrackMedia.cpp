/*
 * Writes two subtitle files and a chapter list into a temporary folder, then gives MediaFile the
 * ffmpeg arguments that join them with a generated picture and two sine tones. The stream indexes
 * in the header hold only while the order of the -map options stays as it is here.
 */
#include "tests/support/TrackMedia.h"

#include <fstream>

#include "tests/support/TestSupport.h"

namespace ziv::test {

std::string TracksFile() {
  std::string dir = TempDir("track-media");
  // The unnamed stream closes its file at the end of the statement, so the text is written out
  // before ffmpeg reads it.
  std::ofstream(dir + "/en.srt") << "1\n00:00:00,500 --> 00:00:02,500\nFirst track\n\n"
                                    "2\n00:00:03,000 --> 00:00:07,000\nFirst again\n";
  std::ofstream(dir + "/de.srt") << "1\n00:00:00,500 --> 00:00:02,500\nZweite Spur\n\n"
                                    "2\n00:00:03,000 --> 00:00:07,000\nNoch einmal\n";
  std::ofstream(dir + "/chapters.txt") << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\n"
                                          "title=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\n"
                                          "END=8000\ntitle=Rest\n";
  // Inputs count from 0 in the order of -i: picture, two tones, en.srt, de.srt, then the chapters
  // as 5.
  return MediaFile(
      "tracks.mkv",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=8 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 "
      "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=8 -i " + dir + "/en.srt -i " + dir +
          "/de.srt -i " + dir + "/chapters.txt "
          "-map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -map_chapters 5 -c:v mjpeg -q:v 5 -c:a pcm_s16le -ac:a:1 2 "
          "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:0 title=Low -metadata:s:a:1 language=fra "
          "-metadata:s:a:1 title=High -metadata:s:s:0 language=eng -metadata:s:s:0 title=English "
          "-metadata:s:s:1 language=deu -metadata:s:s:1 title=Deutsch -disposition:a:0 default "
          "-disposition:a:1 0 -disposition:s:0 default -disposition:s:1 0");
}

} // namespace ziv::test
