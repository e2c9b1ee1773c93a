/*
 * Surface is constructed from Settings and Hooks, so they must stay declared before it.
 */
#include "player/video/VideoOutput.h"

#include "player/engine/FFBasePlay.h"

namespace ziv {

TVideoOutput::TVideoOutput(TFFBasePlayer &player)
    : Surface(player, Settings, Hooks), player_(player) {}

TVideoOutput::~TVideoOutput() = default;

} // namespace ziv
