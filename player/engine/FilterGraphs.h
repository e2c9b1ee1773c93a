#pragma once
// The filter graphs every decoded picture and audio frame passes through: the video graph
// converts pictures into the one pixel format the display takes and turns them upright; the
// audio graph converts audio into the device's format.
#include <string>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *ParseFiltersText = "Parse filters: %s";
inline constexpr const char *ParseAudioFiltersText = "Parse afilters: %s";

// Rows of picture for each thread of a video graph whose thread count is left to the engine.
inline constexpr int RowsPerFilterThread = 270;
// The thread count of a graph: the setting when it names one (FilterThreads), else one for
// sound (rows 0) and one per RowsPerFilterThread rows of picture, at most one per core.
int FilterGraphThreads(int setting, int rows);

// Builds the video graph into a freshly allocated graph for pictures like `frame`, with the
// player's filter description in between (none when empty). On success InVideoFilter and
// OutVideoFilter are its ends. The pictures come out in one of `formats` (a list ended by
// AV_PIX_FMT_NONE; yuv420p alone when null); where that list takes BGR0, YUV pictures that
// the display cannot show as YUV without a loss come out as RGB instead (BGR0, BGRA with
// alpha). Untagged YUV pictures come out tagged with the matrix of their decoded size.
// 0 or a negative error code.
int ConfigureVideoFilters(TFFBasePlayer &player, AVFilterGraph *graph, TPlaySession &session,
                          const AVFrame *frame, const std::string &filters,
                          const int *formats = nullptr);
// Rebuilds AudioGraph from AudioFilterSrc; with forceOutputFormat the sink is fixed to
// AudioTgt's rate and layout. 0 or a negative error code (the graph is then freed).
int ConfigureAudioFilters(TFFBasePlayer &player, TPlaySession &session, const std::string &filters,
                          bool forceOutputFormat);

} // namespace ziv
