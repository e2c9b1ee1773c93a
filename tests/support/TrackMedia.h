#pragma once
// A Matroska file with tracks to choose among, made with ffmpeg: 8 s of testsrc pictures
// (160x120, 25 a second, every one a key picture), two sound tracks of different tones (mono at 48 kHz, stereo at 44.1 kHz) and two
// SubRip tracks with language and title tags, and two chapters.
#include <string>

namespace ziv::test {

// Stream indexes and what the tags say.
inline constexpr int TrackVideo = 0;
inline constexpr int TrackLowTone = 1;  // 440 Hz, "eng", "Low", the default
inline constexpr int TrackHighTone = 2; // 1000 Hz, stereo at 44100 Hz, "fra", "High"
inline constexpr int TrackEnglish = 3;  // subrip, "eng", "English", the default
inline constexpr int TrackGerman = 4;   // subrip, "deu", "Deutsch"
inline constexpr double LowTone = 440.0, HighTone = 1000.0;
inline constexpr double TrackSeconds = 8.0;
inline constexpr double TrackPictureSeconds = 0.04;
// Chapters: "Opening" 0-3 s, "Rest" 3-8 s.

std::string TracksFile();

} // namespace ziv::test
