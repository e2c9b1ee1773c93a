// The component set's own input and output formats, and the format-context class that their
// contexts get.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "options/FFmpegOpt.h"

namespace ziv {

namespace {

// Registration happens on the main thread; lookups and the class's child iteration may run on
// the player's threads, hence the lock.
std::mutex RegistryLock;
std::vector<const AVInputFormat *> OwnInputFormats;
std::vector<const AVOutputFormat *> OwnOutputFormats;

const char *OwnItemName(void *ctx) {
  auto *s = static_cast<AVFormatContext *>(ctx);
  if (s->iformat) return s->iformat->name;
  if (s->oformat) return s->oformat->name;
  return "NULL";
}

AVClassCategory OwnCategory(void *ctx) {
  auto *s = static_cast<AVFormatContext *>(ctx);
  return s->iformat ? AV_CLASS_CATEGORY_DEMUXER : AV_CLASS_CATEGORY_MUXER;
}

const AVClass *PrivateClassOf(const AVFormatContext *s) {
  if (s->iformat && s->iformat->priv_class) return s->iformat->priv_class;
  if (s->oformat && s->oformat->priv_class) return s->oformat->priv_class;
  return nullptr;
}

void *OwnChildNext(void *obj, void *prev) {
  auto *s = static_cast<AVFormatContext *>(obj);
  bool hasPrivate = s->priv_data && PrivateClassOf(s);
  if (!prev && hasPrivate) return s->priv_data;
  if ((!prev || (hasPrivate && prev == s->priv_data)) && s->pb && s->pb->av_class) return s->pb;
  return nullptr;
}

// *iter counts the registered formats visited so far: inputs first, then outputs.
const AVClass *OwnChildClassIterate(void **iter) {
  std::lock_guard guard(RegistryLock);
  auto index = reinterpret_cast<uintptr_t>(*iter);
  const AVClass *found = nullptr;
  while (!found && index < OwnInputFormats.size() + OwnOutputFormats.size()) {
    found = index < OwnInputFormats.size()
                ? OwnInputFormats[index]->priv_class
                : OwnOutputFormats[index - OwnInputFormats.size()]->priv_class;
    ++index;
  }
  *iter = reinterpret_cast<void *>(index);
  return found;
}

AVClass MakeOwnFormatClass() {
  AVClass c{};
  c.class_name = "FFFormatContext";
  c.item_name = OwnItemName;
  c.option = nullptr; // the library's table, filled in when avformat is bound
  c.version = AV_VERSION_INT(56, 70, 100);
  c.category = AV_CLASS_CATEGORY_MUXER;
  c.get_category = OwnCategory;
  c.child_next = OwnChildNext;
  c.child_class_iterate = OwnChildClassIterate;
  return c;
}

AVClass OwnClass = MakeOwnFormatClass();
std::mutex OwnClassLock;

template <typename T> void Register(std::vector<const T *> &list, const T *format) {
  if (!format) return;
  std::lock_guard guard(RegistryLock);
  if (std::find(list.begin(), list.end(), format) == list.end()) list.push_back(format);
}

template <typename T> void Unregister(std::vector<const T *> &list, const T *format) {
  std::lock_guard guard(RegistryLock);
  list.erase(std::remove(list.begin(), list.end(), format), list.end());
}

} // namespace

void RegisterOwnInputFormat(const AVInputFormat *format) { Register(OwnInputFormats, format); }
void UnregisterOwnInputFormat(const AVInputFormat *format) { Unregister(OwnInputFormats, format); }
void RegisterOwnOutputFormat(const AVOutputFormat *format) { Register(OwnOutputFormats, format); }
void UnregisterOwnOutputFormat(const AVOutputFormat *format) {
  Unregister(OwnOutputFormats, format);
}

const AVInputFormat *FindOwnInputFormat(const char *name) {
  if (!name) return nullptr;
  std::lock_guard guard(RegistryLock);
  for (const AVInputFormat *f : OwnInputFormats)
    if (f->name && std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

const AVClass *OwnFormatClass() {
  // The generic options live in avformat; its table moves when the library is loaded again.
  // The field changes only then, while no context of an own format exists.
  const AVOption *generic = nullptr;
  if (avformat_get_class)
    if (const AVClass *c = avformat_get_class()) generic = c->option;
  std::lock_guard guard(OwnClassLock);
  if (OwnClass.option != generic) OwnClass.option = generic;
  return &OwnClass;
}

} // namespace ziv
