/*
 * Finds text subtitle files for an input, decodes each one whole into memory and adds it to the
 * session as a further subtitle stream. OpenSubtitleFiles drives the work: it takes the file the
 * host named, or else the list from SubtitleFilesBeside, passes each path to ReadSubtitleFile and
 * hands the resulting header and events to overlay_ as a track. ReadSubtitleFile reports failure
 * as text, an empty string meaning success, and that text goes into the log. A file that fails is
 * skipped and the next one is still tried.
 */
#include "player/video/SubtitleFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "player/engine/FFBasePlay.h"
#include "player/video/SubtitleOverlay.h"
#include "player/video/VideoOutput.h"

namespace ziv {

namespace {

constexpr const char *FileScheme = "file:";
// The extensions looked for beside an input, in this order.
constexpr const char *SubtitleExtensions[] = {".srt", ".ass", ".ssa"};
// A language part of a name is short and has no dots ("en", "pt-BR", "eng").
constexpr size_t MaxLanguageLength = 8;

bool EndsWith(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Text past 2047 bytes is cut off, so a very long path shortens the message. A format with a
// single %s ignores b.
std::string Format(const char *fmt, const std::string &a, const std::string &b = "") {
  char text[2048];
  std::snprintf(text, sizeof text, fmt, a.c_str(), b.c_str());
  return text;
}

// The path of a local input, "" for any other (an address, a device, a pipe).
std::string LocalPath(const std::string &input) {
  std::string path = input.rfind(FileScheme, 0) == 0 ? input.substr(std::strlen(FileScheme)) : input;
  if (path.empty() || path.find("://") != std::string::npos) return "";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return path;
}

struct TCodecContextRelease {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

} // namespace

std::string ReadSubtitleFile(const std::string &path, TSubtitleFileContent &content) {
  // Emptied first so that nothing of an earlier file stays. After a failure content may be partly
  // filled: use it only when "" came back.
  content = TSubtitleFileContent{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return NoSuchFileText;
  // A named pipe or a device would hold the open for good.
  if (!S_ISREG(st.st_mode)) return NotRegularFileText;
  if (st.st_size > MaxSubtitleFileBytes) return FileTooLargeText;

  AVFormatContext *opened = nullptr;
  int ret = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  if (ret < 0) return ErrorText("", ret);
  // Owned from here on, so that each return below closes the input.
  TFormatContextPtr ic(opened);
  if ((ret = avformat_find_stream_info(ic.get(), nullptr)) < 0) return ErrorText("", ret);
  int index = av_find_best_stream(ic.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (index < 0) return NoSubtitleStreamText;
  AVStream *stream = ic->streams[index];
  const AVCodecDescriptor *desc = avcodec_descriptor_get(stream->codecpar->codec_id);
  if (desc && (desc->props & AV_CODEC_PROP_BITMAP_SUB)) return NotTextSubtitlesText;
  const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return NoSubtitleDecoderText;
  TCodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return ErrorText("", AVERROR(ENOMEM));
  if ((ret = avcodec_parameters_to_context(ctx.get(), stream->codecpar)) < 0) return ErrorText("", ret);
  // The decoder needs the stream's time base to turn packet times into the AV_TIME_BASE units of
  // the decoded subtitle.
  ctx->pkt_timebase = stream->time_base;
  if ((ret = avcodec_open2(ctx.get(), codec, nullptr)) < 0) return ErrorText("", ret);
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (int(i) != index) ic->streams[i]->discard = AVDISCARD_ALL;

  content.Codec = avcodec_get_name(stream->codecpar->codec_id);
  if (const AVDictionaryEntry *lang = av_dict_get(stream->metadata, "language", nullptr, 0))
    content.Language = lang->value;
  // The script header is there only once the decoder has been opened.
  if (ctx->subtitle_header && ctx->subtitle_header_size > 0)
    content.Header.assign(ctx->subtitle_header, ctx->subtitle_header + ctx->subtitle_header_size);
  TAVPacketPtr pkt(av_packet_alloc());
  if (!pkt) return ErrorText("", AVERROR(ENOMEM));
  while ((ret = av_read_frame(ic.get(), pkt.get())) >= 0) {
    if (pkt->stream_index == index) {
      TDecodedSubtitle sub;
      int got = 0;
      // A line the decoder cannot read is left out; the others still show.
      if (avcodec_decode_subtitle2(ctx.get(), sub.Get(), &got, pkt.get()) >= 0 && got)
        AppendSubtitleEvents(*sub, content.Events);
    }
    av_packet_unref(pkt.get());
  }
  // The loop ends on any negative result, but only the end of the file means that all was read.
  // Another error fails the file even if events were already gathered.
  if (ret != AVERROR_EOF) return ErrorText("", ret);
  return "";
}

std::vector<TSubtitleFileName> SubtitleFilesBeside(const std::string &input) {
  std::vector<TSubtitleFileName> found;
  std::string path = LocalPath(input);
  if (path.empty()) return found;
  size_t slash = path.rfind('/');
  // "film.mkv" gives ".", "/film.mkv" gives "/" and "/a/film.mkv" gives "/a".
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.rfind('.');
  // Only the last extension goes: "film.2020.mkv" gives "film.2020". A name whose only dot is its
  // first character is kept whole.
  std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);

  for (const char *ext : SubtitleExtensions) {
    std::string candidate = prefix + stem + ext;
    // The input may itself be a subtitle file, which must not be listed beside itself.
    if (candidate != path && !LocalPath(candidate).empty()) found.push_back({candidate, ""});
  }
  std::vector<TSubtitleFileName> languages;
  if (DIR *dir = ::opendir(folder.c_str())) {
    while (const dirent *entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() <= stem.size() + 1 || name.compare(0, stem.size() + 1, stem + ".") != 0) continue;
      for (const char *ext : SubtitleExtensions) {
        if (!EndsWith(name, ext)) continue;
        // With the stem "film", "film.en.srt" gives from 5 and to 7, so "en". "film.srt" gives to
        // 4, below from, and is passed over: the loop above has already found it.
        size_t from = stem.size() + 1, to = name.size() - std::strlen(ext);
        if (to <= from) continue;
        std::string language = name.substr(from, to - from);
        if (language.size() > MaxLanguageLength || language.find('.') != std::string::npos) continue;
        std::string candidate = prefix + name;
        if (!LocalPath(candidate).empty()) languages.push_back({candidate, language});
      }
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting makes the list, and so the file chosen by default, the same
  // each time.
  std::sort(languages.begin(), languages.end(), [](const auto &a, const auto &b) {
    return a.Language != b.Language ? a.Language < b.Language : a.Path < b.Path;
  });
  found.insert(found.end(), languages.begin(), languages.end());
  return found;
}

void TVideoOutput::OpenSubtitleFiles(TPlaySession &s) {
  overlay_.ForgetOtherSessions(s);
  // Cleared before the early returns, so that leaving by any of them means no files and no choice.
  s.ExternalSubtitles.clear();
  s.ExternalSubtitleChoice = -1;
  AVFormatContext *ic = s.FormatContext.get();
  if (!ic || player_.DisableSubtitle || player_.VideoLeftOut() || player_.DisableDisplay) return;
  std::string named = player_.SubtitleFile;
  std::vector<TSubtitleFileName> files;
  if (!named.empty())
    files.push_back({named, ""});
  else
    files = SubtitleFilesBeside(s.FileName);
  if (files.empty()) return;
  if (!TTextOverlay::Available()) {
    // Only a file the host asked for is worth a warning; those that merely lie beside the input
    // are passed over silently.
    if (!named.empty()) GetLogger()->Log(&player_, llWarning, Format(SubtitleFileNotShownText, named));
    return;
  }
  int ownSubtitles = 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) ++ownSubtitles;
  for (const TSubtitleFileName &file : files) {
    TSubtitleFileContent content;
    std::string why = ReadSubtitleFile(file.Path, content);
    if (!why.empty()) {
      GetLogger()->Log(&player_, llWarning, Format(SubtitleFileFailedText, file.Path, why));
      continue;
    }
    TStreamEntry entry;
    // Indexes follow the input's own streams: with 3 streams the files get 3, 4 and so on.
    // Counting the entries already added, not the files tried, leaves no gap for a file that
    // failed.
    entry.Index = int(ic->nb_streams + s.ExternalSubtitles.size());
    entry.Kind = AVMEDIA_TYPE_SUBTITLE;
    entry.Number = ownSubtitles + int(s.ExternalSubtitles.size()) + 1;
    entry.Codec = content.Codec;
    entry.Language = !file.Language.empty() ? file.Language : content.Language;
    size_t slash = file.Path.rfind('/');
    entry.Title = slash == std::string::npos ? file.Path : file.Path.substr(slash + 1);
    entry.External = true;
    // Listed only once its track exists, so that no entry can be chosen without one.
    if (!overlay_.AddFileTrack(s, entry.Index, content.Header, content.Events)) continue;
    s.ExternalSubtitles.push_back(entry);
  }
  // The file the host named is shown; one found beside the input only where the input has
  // no subtitles of its own.
  if (!s.ExternalSubtitles.empty() && (!named.empty() || ownSubtitles == 0)) {
    // The first file that loaded, which need not be the first one found.
    s.ExternalSubtitleChoice = s.ExternalSubtitles.front().Index;
    s.ExternalSubtitles.front().Playing = true;
  }
}

} // namespace ziv
