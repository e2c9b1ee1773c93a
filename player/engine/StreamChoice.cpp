// The streams and chapters of the playing input, and the choice among its streams.
#include "player/engine/FFBasePlay.h"

namespace ziv {

std::vector<TStreamEntry> TFFBasePlayer::Streams() { return {}; }

int TFFBasePlayer::CurrentStream(AVMediaType) { return -1; }

bool TFFBasePlayer::SelectStream(AVMediaType, int) { return false; }

std::vector<TChapterEntry> TFFBasePlayer::Chapters() { return {}; }

} // namespace ziv
