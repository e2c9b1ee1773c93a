// The information text of an open input: its name, format and size, the container's
// metadata, duration, start and bit rate, the chapters, the programs with their streams, and
// the streams that no program showed.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "binding/MyUtils.h"
#include "inspect/FFDecode.h"

namespace ziv {

namespace {

constexpr const char *LanguageKey = "language";
// A metadata value is cut into pieces at these bytes; a longer piece keeps this many bytes.
constexpr const char *ValueBreakBytes = "\x08\x0a\x0b\x0c\x0d";
constexpr size_t MaxPieceLength = 255;

// "%s  %-16s: " of the indent and the key, for keys of any length.
std::string KeyLead(const std::string &indent, const char *key) {
  std::string lead = indent + "  " + key;
  size_t width = indent.size() + 2 + 16;
  if (lead.size() < width) lead.append(width - lead.size(), ' ');
  return lead + ": ";
}

// Seconds of a chapter bound, with the user's decimal separator.
std::string ChapterSeconds(int64_t value, AVRational timeBase) {
  return LocalizeDecimal(StrPrintf("%.6f", double(value) * av_q2d(timeBase)));
}

void HeaderLines(TLines &lines, const AVFormatContext *c) {
  lines.push_back("File Name: " + FileNameFromLibrary(c->url));
  const AVInputFormat *format = c->iformat;
  lines.push_back(std::string("Format Name: ") + (format && format->name ? format->name : ""));
  if (format && format->long_name)
    lines.push_back(std::string("Format Long Name: ") + format->long_name);
  lines.push_back("File Size: " + FormatFileSize(InputFileSize(c)));
  MetadataLines(lines, c->metadata, "");

  std::string line = "Duration: " + DurationText(c->duration);
  if (c->start_time != AV_NOPTS_VALUE)
    line += ", start: " + StartText(c->start_time, AVRational{1, AV_TIME_BASE});
  line += ", bitrate: ";
  line += c->bit_rate > 0 ? StrPrintf("%" PRId64 " kb/s", c->bit_rate / 1000) : std::string("N/A");
  lines.push_back(line);
}

void ChapterLines(TLines &lines, const AVFormatContext *c) {
  for (unsigned i = 0; i < c->nb_chapters; ++i) {
    const AVChapter *chapter = c->chapters[i];
    lines.push_back(StrPrintf("Chapter #%u: ", i) + "start " +
                    ChapterSeconds(chapter->start, chapter->time_base) + ", end " +
                    ChapterSeconds(chapter->end, chapter->time_base));
    MetadataLines(lines, chapter->metadata, "  ");
  }
}

// Streams that a program lists are shown under it and marked, so that they are not shown
// again among the remaining streams.
void ProgramLines(TLines &lines, const AVFormatContext *c, std::vector<bool> &shown) {
  if (c->nb_programs == 0) return;
  uint64_t listed = 0;
  for (unsigned i = 0; i < c->nb_programs; ++i) {
    const AVProgram *program = c->programs[i];
    const AVDictionaryEntry *name = av_dict_get(program->metadata, "name", nullptr, 0);
    lines.push_back(StrPrintf("Program %d ", program->id) + (name ? name->value : ""));
    MetadataLines(lines, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      unsigned index = program->stream_index[k];
      // A program may name a stream the input does not have; there is nothing to show then.
      if (index >= c->nb_streams) continue;
      StreamLine(lines, c, int(index));
      shown[index] = true;
    }
    listed += program->nb_stream_indexes;
  }
  if (listed < c->nb_streams) lines.push_back("No Program");
}

} // namespace

int64_t InputFileSize(const AVFormatContext *Context) {
  if (Context->iformat && (Context->iformat->flags & AVFMT_NOFILE)) return 0;
  int64_t size = Context->pb ? avio_size(Context->pb) : 0;
  if (size > 0) return size;
  // Some inputs (pipes, protocols that cannot tell) report no size: a file of the input's
  // name still has one.
  int64_t onDisk = GetFileSize64(FileNameFromLibrary(Context->url));
  return onDisk > 0 ? onDisk : 0;
}

void MetadataLines(TLines &Lines, const AVDictionary *Dictionary, const std::string &Indent) {
  if (!Dictionary) return;
  const AVDictionaryEntry *only = av_dict_get(Dictionary, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (av_dict_count(Dictionary) == 1 && only && std::strcmp(only->key, LanguageKey) == 0) return;
  Lines.push_back(Indent + "Metadata:");
  const AVDictionaryEntry *entry = nullptr;
  while ((entry = av_dict_get(Dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(entry->key, LanguageKey) == 0) continue;
    std::string line = KeyLead(Indent, entry->key);
    for (const char *p = entry->value; *p;) {
      size_t length = std::strcspn(p, ValueBreakBytes);
      line.append(p, std::min(length, MaxPieceLength));
      p += length;
      if (*p == '\r') line += ' ';
      if (*p == '\n') {
        Lines.push_back(line);
        line = KeyLead(Indent, "");
      }
      if (*p) ++p;
    }
    Lines.push_back(line);
  }
}

TLines FileInfoLines(const AVFormatContext *Context) {
  TLines lines;
  HeaderLines(lines, Context);
  ChapterLines(lines, Context);
  std::vector<bool> shown(Context->nb_streams, false);
  ProgramLines(lines, Context, shown);
  for (unsigned i = 0; i < Context->nb_streams; ++i)
    if (!shown[i]) StreamLine(lines, Context, int(i));
  return lines;
}

std::string JoinLines(const TLines &Lines) {
  std::string text;
  for (const std::string &line : Lines) {
    text += line;
    text += '\n';
  }
  return text;
}

} // namespace ziv
