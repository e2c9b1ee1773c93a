// Error texts for library codes, and input names in the form the media libraries are given.
#include <cerrno>
#include <cstring>
#include <iterator>

#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

// Turns numeric result codes into readable text and file names into the forms the rest of the
// program and the media libraries exchange. Error codes and image extensions are each looked up by
// a linear scan of a constant table, so those lookups share no mutable state and need no setup or
// call order. An unknown code still yields a text, built around its number, while an unknown
// extension yields 0. File names going out to the libraries pass through a fixed buffer that
// belongs to the calling thread; names coming back are copied into strings of their own.
struct TErrorRow {
  // Stored with the sign the caller passes in, so every row is negative: -ENOENT matches, a plain
  // ENOENT does not.
  int Code;
  // Must not be empty, because ErrorText takes an empty message to mean that no row matched.
  const char *Text;
};

// Three groups: the Windows socket layer's codes (kept as data: the media libraries pass them
// up on that system), the media libraries' own tags, and the C runtime's error numbers of this
// system, negated as the libraries pass them up here. A socket condition that this system's
// C runtime knows as well shares its text.
constexpr TErrorRow ErrorTable[] = {
    {-10004, "Interrupted function call"}, {-EINTR, "Interrupted function call"},
    {-10009, "Bad file number"}, {-EBADF, "Bad file number"},
    {-10013, "Permission denied"}, {-EACCES, "Permission denied"},
    {-10014, "Bad address"}, {-EFAULT, "Bad address"},
    {-10022, "Invalid argument / Invalid data found when processing input"},
    {-EINVAL, "Invalid argument / Invalid data found when processing input"},
    {-10024, "Too many open files"}, {-EMFILE, "Too many open files"},
    {-10063, "File name too long"}, {-ENAMETOOLONG, "File name too long"},
    {-10066, "Directory not empty"}, {-ENOTEMPTY, "Directory not empty"},
    {-10062, "Too many symbolic links encountered"}, {-ELOOP, "Too many symbolic links encountered"},
    {-10071, "Too many levels of remote in path"},
    {-10068, "Too many users"}, {-EUSERS, "Too many users"},
    {-10038, "Socket operation on non-socket"}, {-ENOTSOCK, "Socket operation on non-socket"},
    {-10039, "Destination address required"}, {-EDESTADDRREQ, "Destination address required"},
    {-10040, "Message too long"}, {-EMSGSIZE, "Message too long"},
    {-10041, "Protocol wrong type for socket"}, {-EPROTOTYPE, "Protocol wrong type for socket"},
    {-10042, "Protocol not available"}, {-ENOPROTOOPT, "Protocol not available"},
    {-10043, "Protocol not supported"}, {-EPROTONOSUPPORT, "Protocol not supported"},
    {-10044, "Socket type not supported"}, {-ESOCKTNOSUPPORT, "Socket type not supported"},
    {-10045, "Operation not supported on transport endpoint"},
    {-EOPNOTSUPP, "Operation not supported on transport endpoint"},
    {-10046, "Protocol family not supported"}, {-EPFNOSUPPORT, "Protocol family not supported"},
    {-10047, "Address family not supported by protocol"},
    {-EAFNOSUPPORT, "Address family not supported by protocol"},
    {-10048, "Address already in use"}, {-EADDRINUSE, "Address already in use"},
    {-10049, "Cannot assign requested address"},
    {-EADDRNOTAVAIL, "Cannot assign requested address"},
    {-10050, "Network is down"}, {-ENETDOWN, "Network is down"},
    {-10051, "Network is unreachable"}, {-ENETUNREACH, "Network is unreachable"},
    {-10052, "Network dropped connection because of reset"},
    {-ENETRESET, "Network dropped connection because of reset"},
    {-10053, "Software caused connection abort"}, {-ECONNABORTED, "Software caused connection abort"},
    {-10054, "Connection reset by peer"}, {-ECONNRESET, "Connection reset by peer"},
    {-10055, "No buffer space available"}, {-ENOBUFS, "No buffer space available"},
    {-10056, "Transport endpoint is already connected"},
    {-EISCONN, "Transport endpoint is already connected"},
    {-10057, "Transport endpoint is not connected"},
    {-ENOTCONN, "Transport endpoint is not connected"},
    {-10058, "Cannot send after transport endpoint shutdown"},
    {-ESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {-10059, "Too many references: cannot splice"},
    {-ETOOMANYREFS, "Too many references: cannot splice"},
    {-10060, "Connection timed out"}, {-ETIMEDOUT, "Connection timed out"},
    {-10061, "Connection refused"}, {-ECONNREFUSED, "Connection refused"},
    {-10064, "Host is down"}, {-EHOSTDOWN, "Host is down"},
    {-10065, "No route to host"}, {-EHOSTUNREACH, "No route to host"},
    {-10037, "Operation already in progress"}, {-EALREADY, "Operation already in progress"},
    {-10036, "Operation now in progress"}, {-EINPROGRESS, "Operation now in progress"},
    {-10070, "Stale NFS file handle"}, {-ESTALE, "Stale NFS file handle"},
    {-10069, "Quota exceeded"}, {-EDQUOT, "Quota exceeded"},
    {-10035, "WSAEWOULDBLOCK"},
    {-10067, "WSAEPROCLIM"},
    {-10101, "WSAEDISCON"},
    {-10091, "WSASYSNOTREADY"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10093, "WSANOTINITIALISED"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-11002, "WSATRY_AGAIN"},
    {-11003, "WSANO_RECOVERY"},
    {-11004, "WSANO_DATA"},
    {-10102, "WSAENOMORE"},
    {-10103, "WSAECANCELLED"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10110, "WSA_E_NO_MORE"},
    {-10111, "WSA_E_CANCELLED"},
    {-10112, "WSAEREFUSED"},

    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Requested feature is flagged experimental. Set strict_std_compliance "
                           "if you really want to use it."},
    {AVERROR_INPUT_CHANGED, "Input changed between calls. Reconfiguration is required. (can be "
                            "OR-ed with AVERROR_OUTPUT_CHANGED)"},
    {AVERROR_OUTPUT_CHANGED, "Output changed between calls. Reconfiguration is required. (can be "
                             "OR-ed with AVERROR_INPUT_CHANGED)"},
    {AVERROR_HTTP_BAD_REQUEST, "HTTP or RTSP error: bad request(400)"},
    {AVERROR_HTTP_UNAUTHORIZED, "HTTP or RTSP error: unauthorized(401)"},
    {AVERROR_HTTP_FORBIDDEN, "HTTP or RTSP error: forbidden(403)"},
    {AVERROR_HTTP_NOT_FOUND, "HTTP or RTSP error: not found(404)"},
    {AVERROR_HTTP_OTHER_4XX, "HTTP or RTSP error: other error(4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, "HTTP or RTSP error: server error(5xx)"},

    {-ENOENT, "No such file or directory"},
    {-ESRCH, "No such process"},
    {-EIO, "I/O error"},
    {-ENXIO, "No such device or address"},
    {-E2BIG, "Argument list too long"},
    {-ENOEXEC, "Exec format error"},
    {-ECHILD, "No child processes"},
    {-EAGAIN, "Resource temporarily unavailable / Try again"},
    {-ENOMEM, "Not enough space / Out of memory"},
    {-EBUSY, "Device or resource busy"},
    {-EEXIST, "File exists"},
    {-EXDEV, "Cross-device link"},
    {-ENODEV, "No such device"},
    {-ENOTDIR, "Not a directory"},
    {-EISDIR, "Is a directory"},
    {-ENFILE, "Too many open files in system / File table overflow"},
    {-ENOTTY, "Inappropriate I/O control operation / Not a typewriter"},
    {-EFBIG, "File too large"},
    {-ENOSPC, "No space left on device"},
    {-ESPIPE, "Illegal seek"},
    {-EROFS, "Read-only file system"},
    {-EMLINK, "Too many links"},
    {-EPIPE, "Broken pipe"},
    {-EDOM, "Math argument out of domain of func"},
    {-ERANGE, "Math result not representable"},
    {-EDEADLK, "Resource deadlock avoided"},
    {-ENOLCK, "No locks available"},
    {-ENOSYS, "Function not implemented"},
    {-EPROTO, "Protocol error"},
    {-EOVERFLOW, "Value too large for defined data type"},
    {-EILSEQ, "Illegal byte sequence"},
    {-ECANCELED, "Operation Canceled"},
    {-EOWNERDEAD, "Owner died"},
};

// Compares each row with every later one while compiling, so the check costs nothing at run time.
// It catches clashes that the source does not show: where EWOULDBLOCK and EAGAIN are the same
// number, as on Linux, adding a row for -EWOULDBLOCK beside the one for -EAGAIN would stop the
// build.
constexpr bool CodesDistinct() {
  // The inner index starts at i + 1; starting at i would compare a row with itself and report a
  // duplicate every time.
  for (size_t i = 0; i < std::size(ErrorTable); ++i)
    for (size_t j = i + 1; j < std::size(ErrorTable); ++j)
      if (ErrorTable[i].Code == ErrorTable[j].Code) return false;
  return true;
}
// ErrorText stops at the first match, so a second row with the same code could never be reached
// and its text would be lost without notice.
static_assert(CodesDistinct(), "every error code has one text");

// One row of the extension lookup in IsImageFileName. Several extensions may share a codec, but an
// extension should appear once: the first match wins, and unlike the error table nothing checks
// this at compile time.
struct TImageExtension {
  // Written without the dot, since the lookup compares it with what follows the last dot of the
  // name.
  const char *Extension;
  // Must not be AV_CODEC_ID_NONE: that is 0, the value IsImageFileName returns for no match.
  AVCodecID Codec;
};

constexpr TImageExtension ImageExtensions[] = {
    {"jpeg", AV_CODEC_ID_MJPEG},       {"jpg", AV_CODEC_ID_MJPEG},
    {"jps", AV_CODEC_ID_MJPEG},        {"mpo", AV_CODEC_ID_MJPEG},
    {"ljpg", AV_CODEC_ID_LJPEG},       {"jls", AV_CODEC_ID_JPEGLS},
    {"png", AV_CODEC_ID_PNG},          {"pns", AV_CODEC_ID_PNG},
    {"mng", AV_CODEC_ID_APNG},         {"ppm", AV_CODEC_ID_PPM},
    {"pnm", AV_CODEC_ID_PGM},          {"pgm", AV_CODEC_ID_PGM},
    {"pgmyuv", AV_CODEC_ID_PGMYUV},    {"pbm", AV_CODEC_ID_PBM},
    {"pam", AV_CODEC_ID_PAM},          {"pix", AV_CODEC_ID_ALIAS_PIX},
    {"dds", AV_CODEC_ID_DDS},          {"mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
    {"mpg2-img", AV_CODEC_ID_MPEG2VIDEO}, {"mpg4-img", AV_CODEC_ID_MPEG4},
    {"ffv1-img", AV_CODEC_ID_FFV1},    {"y", AV_CODEC_ID_RAWVIDEO},
    {"raw", AV_CODEC_ID_RAWVIDEO},     {"bmp", AV_CODEC_ID_BMP},
    {"tga", AV_CODEC_ID_TARGA},        {"tiff", AV_CODEC_ID_TIFF},
    {"tif", AV_CODEC_ID_TIFF},         {"sgi", AV_CODEC_ID_SGI},
    {"ptx", AV_CODEC_ID_PTX},          {"pcx", AV_CODEC_ID_PCX},
    {"pic", AV_CODEC_ID_PICTOR},       {"pct", AV_CODEC_ID_QDRAW},
    {"pict", AV_CODEC_ID_QDRAW},       {"sun", AV_CODEC_ID_SUNRAST},
    {"ras", AV_CODEC_ID_SUNRAST},      {"rs", AV_CODEC_ID_SUNRAST},
    {"im1", AV_CODEC_ID_SUNRAST},      {"im8", AV_CODEC_ID_SUNRAST},
    {"im24", AV_CODEC_ID_SUNRAST},     {"im32", AV_CODEC_ID_SUNRAST},
    {"sunras", AV_CODEC_ID_SUNRAST},   {"svg", AV_CODEC_ID_SVG},
    {"svgz", AV_CODEC_ID_SVG},         {"j2c", AV_CODEC_ID_JPEG2000},
    {"jp2", AV_CODEC_ID_JPEG2000},     {"jpc", AV_CODEC_ID_JPEG2000},
    {"j2k", AV_CODEC_ID_JPEG2000},     {"dpx", AV_CODEC_ID_DPX},
    {"exr", AV_CODEC_ID_EXR},          {"yuv10", AV_CODEC_ID_AVRP},
    {"webp", AV_CODEC_ID_WEBP},        {"xbm", AV_CODEC_ID_XBM},
    {"xface", AV_CODEC_ID_XFACE},      {"xwd", AV_CODEC_ID_XWD},
};

// ASCII only, like the libraries' own comparison; needs no library to be loaded.
bool SameIgnoringAsciiCase(const char *a, const char *b) {
  // Taking unsigned char keeps bytes from 0x80 up positive, so the bytes of a UTF-8 sequence fall
  // outside A to Z and pass unchanged. 'J' (74) becomes 'j' (106).
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // At least one string has ended here, so the two are equal only if both have. For "jp" against
  // "jpg" the loop stops at the terminator and 'g', which gives false; without this test any
  // prefix would match.
  return *a == *b;
}

} // namespace

// Gives the table's text for Code, or a text with the number itself when no row has it, and puts
// Prefix in front. With Prefix "open" and -ENOENT the result is "open: No such file or directory".
std::string ErrorText(const std::string &Prefix, int Code) {
  std::string message;
  for (const TErrorRow &row : ErrorTable)
    if (row.Code == Code) {
      message = row.Text;
      break;
    }
  // An empty message serves as the sign that the scan found nothing; this holds because no row has
  // an empty text.
  if (message.empty()) {
    message = ErrorNumberText;
    // ErrorNumberText has to contain "%d": without it find returns npos and replace throws
    // std::out_of_range. Only the local copy is changed, so the template stays usable for the next
    // call.
    message.replace(message.find("%d"), 2, std::to_string(Code));
  }
  // An empty prefix also drops the colon, so the text never starts with ": ".
  return Prefix.empty() ? message : Prefix + ": " + message;
}

// The result is a codec id that can also be used as a yes or no, not a plain 1. Only the part
// after the last dot counts: "shot.tar.PNG" is looked up as "PNG" and gives AV_CODEC_ID_PNG, while
// "a.jpg?x=1" is looked up as "jpg?x=1" and gives 0.
int IsImageFileName(const char *Name) {
  // The format library's own guess is not exported by this build's avformat; the list below
  // is that of its image-sequence demuxer.
  const char *dot = Name ? std::strrchr(Name, '.') : nullptr;
  // Covers both a null name and a name without a dot, and keeps dot + 1 below from being formed on
  // a null pointer.
  if (!dot) return 0;
  // A dot in a directory name does no harm: "/a.b/file" is looked up as "b/file", and no extension
  // in the table contains a slash. A name that ends in a dot is looked up as an empty string and
  // matches nothing either.
  for (const TImageExtension &e : ImageExtensions)
    if (SameIgnoringAsciiCase(dot + 1, e.Extension)) return e.Codec;
  return 0;
}

// The returned pointer is owned by the calling thread's buffer: the next call on that thread
// overwrites the name, and the end of the thread ends its life. A caller that needs two names at
// once has to copy the first. A name that is too long throws before the buffer is touched, so the
// earlier name is then still intact.
const char *FileNameToLibrary(const std::string &Name) {
  // One buffer per thread: the player converts on the thread that opens an input, the
  // inspection component on its own; neither may overwrite the other's name.
  thread_local char buffer[FileNameBufferSize];
  // Input names go as UTF-8, image-file names in the 8-bit code page; both are UTF-8 here.
  if (Name.size() >= FileNameBufferSize)
    throw EFileNameTooLong("Input name too long for the media libraries: " +
                           std::to_string(Name.size()) + " bytes, at most " +
                           std::to_string(FileNameBufferSize - 1) + " fit");
  // Supplies the terminator, which the copy below does not bring along, and clears what a longer
  // earlier name left behind. The size check guarantees at least one zero byte after the name.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, Name.data(), Name.size());
  return buffer;
}

// Constructing a std::string from a null pointer is undefined, hence the test; a null name and an
// empty one therefore look the same to the caller. The result is a copy and does not depend on how
// long the library keeps its string.
std::string FileNameFromLibrary(const char *Name) { return Name ? std::string(Name) : std::string(); }

} // namespace ziv
