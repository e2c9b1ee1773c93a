/*
 * Checks how the options code turns library error codes into messages, recognises image files by
 * their extension and passes file names to and from the libraries. The first two are driven by
 * tables, with a trace naming the failing row. The file name tests cover the round trip and the
 * length limit, including that a refused name leaves an earlier result untouched.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "options/FFmpegOpt.h"

namespace ziv {
namespace {

// A non-empty Prefix is expected in front of the text, separated by a colon and a space.
struct TErrorCase {
  const char *Prefix;
  int Code;
  const char *Text;
};

// Literal codes and macros are mixed on purpose of coverage: -1094995529 and AVERROR_INVALIDDATA
// must read the same, and so must -10060 and this system's ETIMEDOUT. A code without a text, 0
// included, falls back to the numbered message.
const TErrorCase ErrorCases[] = {
    {"", -22, "Invalid argument / Invalid data found when processing input"},
    {"", -1094995529, "Invalid data found when processing input"},
    {"", AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {"", -1414549496, "Option not found"},
    {"", -541478725, "End of file"},
    {"", -558323010, "Internal bug, should not have happened"},
    {"", -541545794, "Internal bug, should not have happened"},
    {"", -733130664,
     "Requested feature is flagged experimental. Set strict_std_compliance if you really want "
     "to use it."},
    {"", -875574520, "HTTP or RTSP error: not found(404)"},
    {"", -1482175992, "HTTP or RTSP error: server error(5xx)"},
    {"", -10060, "Connection timed out"},
    {"", -11001, "WSAHOST_NOT_FOUND"},
    {"", -2, "No such file or directory"},
    {"", -12, "Not enough space / Out of memory"},
    // The C runtime's numbers are this system's: what the libraries pass up here.
    {"", AVERROR(ETIMEDOUT), "Connection timed out"},
    {"", AVERROR(ECONNREFUSED), "Connection refused"},
    {"", AVERROR(ENAMETOOLONG), "File name too long"},
    {"", AVERROR(ENOSYS), "Function not implemented"},
    {"", AVERROR(EHOSTUNREACH), "No route to host"},
    {"", AVERROR(EADDRNOTAVAIL), "Cannot assign requested address"},
    {"", -101, "Network is unreachable"},
    // Without a text of its own.
    {"", 12345, "Error number 12345 occurred"},
    {"", -1, "Error number -1 occurred"},
    {"", 0, "Error number 0 occurred"},
    {"udp://239.0.0.1:1234", -98765, "udp://239.0.0.1:1234: Error number -98765 occurred"},
    {"movie.mkv", -1094995529, "movie.mkv: Invalid data found when processing input"},
    {"rtsp://cam", AVERROR(ECONNREFUSED), "rtsp://cam: Connection refused"},
};

TEST(ErrorText, TableOfCodes) {
  for (const TErrorCase &c : ErrorCases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(ErrorText(c.Prefix, c.Code), c.Text);
  }
}

struct TImageCase {
  const char *Name;
  // The codec id expected for the extension; 0 means the name is not an image.
  int Codec;
};

// Case does not matter, and an extension needs a "." before it: "jpg" alone gives 0, as does the
// empty extension of "trailing.".
const TImageCase ImageCases[] = {
    {"photo.jpg", AV_CODEC_ID_MJPEG},
    {"PHOTO.JPG", AV_CODEC_ID_MJPEG},
    {"/tmp/frame-%03d.Png", AV_CODEC_ID_PNG},
    {"scan.tif", AV_CODEC_ID_TIFF},
    {"still.mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
    {"cam.y", AV_CODEC_ID_RAWVIDEO},
    {"clip.mp4", 0},
    {"no-extension", 0},
    {"", 0},
    {"trailing.", 0},
    {"jpg", 0},
    // The text after the last "." counts, even when that "." lies in a folder name.
    {"/media/shots.png/frame", 0},
    {"/media/shots.d/frame.bmp", AV_CODEC_ID_BMP},
};

TEST(IsImageFileName, TableOfNames) {
  for (const TImageCase &c : ImageCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsImageFileName(c.Name), c.Codec);
  }
  EXPECT_EQ(IsImageFileName(nullptr), 0);
}

TEST(FileNameToLibrary, NamesGoAsTheirUtf8Bytes) {
  // The escapes spell two-byte UTF-8 characters. A hex escape runs on through following hex
  // digits, so keep a character such as "/" or "." after the last one.
  for (const char *name : {"", "clip.mp4", "BILD.JPG", "noext", "/tmp/\xc3\xbc\xc3\xa9/v\xc3\xa4.mkv",
                           "video=Integrated Camera:audio=Monitor of Built-in Audio"}) {
    SCOPED_TRACE(name);
    const char *converted = FileNameToLibrary(name);
    EXPECT_STREQ(converted, name);
    EXPECT_EQ(FileNameFromLibrary(converted), name);
  }
  EXPECT_EQ(FileNameFromLibrary(nullptr), "");
}

TEST(FileNameToLibrary, ANameThatDoesNotFitIsRefusedNotCut) {
  // The buffer also holds the terminator: with a size of 2048 the longest accepted name has 2047
  // bytes.
  std::string fits(FileNameBufferSize - 1, 'a');
  const char *kept = FileNameToLibrary(fits);
  EXPECT_EQ(std::strlen(kept), fits.size());
  std::string tooLong(FileNameBufferSize, 'b');
  try {
    FileNameToLibrary(tooLong);
    // Reached only if the call did not throw; an exception of another type is not caught here and
    // fails the test as well.
    ADD_FAILURE() << "a name of " << tooLong.size() << " bytes was accepted";
  } catch (const EFileNameTooLong &e) {
    EXPECT_NE(std::string(e.what()).find("2048 bytes, at most 2047"), std::string::npos)
        << e.what();
  }
  // Nothing was written for the refused name: the earlier one is intact.
  EXPECT_EQ(std::string(kept), fits);
}

} // namespace
} // namespace ziv
