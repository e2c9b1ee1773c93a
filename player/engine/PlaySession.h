#pragma once
// The record of one playback: demux state, packet and frame queues, decoders, clocks, audio
// output state, visualisation buffers, filter-graph ends and the flags through which the
// demux thread, the decoder threads, the audio callback, the video refresh and the control
// operations talk to each other.
//
// A session is created value-initialised (every field starts zero, null or false), owned by
// its player and freed by the stream close. Whatever it holds is owned through handles, and
// its destructor stops whatever still runs on it, so nothing of a session outlives it.
//
// Flags read by threads other than their writer are atomic; clocks and flags carry no lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "options/FFmpegOpt.h"
#include "player/engine/Clock.h"
#include "player/engine/Decoder.h"
#include "player/engine/FrameQueue.h"
#include "player/engine/LiveTimeline.h"
#include "player/engine/NamedPipeInput.h"
#include "player/engine/PacketPreroll.h"
#include "player/engine/PacketQueue.h"
#include "player/engine/SeekTarget.h"
#include "player/engine/StreamChoice.h"
#include "player/audio/OutputTiming.h"
#include "player/audio/TempoProcessor.h"

namespace ziv {

class TFFBasePlayer;
struct TAudioReopenTry;
struct TStreamChange;

// A try to open the output device again that may still run (player/audio/AudioDevice.cpp): its
// owner gives it up when it goes, and a device the try opens after that is closed unused.
struct TAudioReopenHandle {
  TAudioReopenHandle() = default;
  TAudioReopenHandle(const TAudioReopenHandle &) = delete;
  TAudioReopenHandle &operator=(const TAudioReopenHandle &) = delete;
  ~TAudioReopenHandle();
  std::shared_ptr<TAudioReopenTry> Try;
};

struct TAudioParams {
  int Freq = 0;
  int Channels = 0;
  int64_t ChannelLayout = 0; // channel-layout bits, 0 for unknown
  int Fmt = 0;               // sample format
  int FrameSize = 0;         // bytes of one sample for all channels
  int BytesPerSec = 0;
};

// Sizes and capacities of the session's queues and buffers.
inline constexpr int PictureQueueSize = 3;
inline constexpr int SubtitleQueueSize = 16;
inline constexpr int SampleQueueSize = 9;
inline constexpr int SampleArraySize = 8 * 65536;
inline constexpr int FileNameLength = 1024;
// Largest believable picture duration for inputs with and without timestamp discontinuities.
inline constexpr double MaxFrameDurationDiscontinuous = 10.0;
inline constexpr double MaxFrameDurationContinuous = 3600.0;

struct TPlaySession {
  TPlaySession() = default;
  TPlaySession(const TPlaySession &) = delete;
  TPlaySession &operator=(const TPlaySession &) = delete;
  // Closes what is still open.
  ~TPlaySession();

  // Stops and releases everything the session holds, in the order of the stream close:
  // sets AbortRequest, joins the demux thread, closes the audio device, aborts and joins the
  // decoders, closes the input, then frees queues, frame queues, ReadWakeup, scalers and
  // textures. What was released already is skipped, so it may run after a stream close and
  // runs again at destruction; a session whose demux thread never ran is released the same
  // way.
  void Close();
  // Sets AbortRequest and joins the demux thread (on the main thread serving its calls).
  void JoinReadThread();

  // Demux control.
  // Stored by the stream open right after creating the thread; the thread itself waits for
  // ReadThreadStored, since whoever joins it (possibly a thread it starts) reads it. It waits
  // for the flag, not the handle: a close right after the open takes the handle back (to join
  // the thread) before the thread may have seen it.
  std::atomic<SDL_Thread *> ReadThread{nullptr};
  std::atomic<bool> ReadThreadStored{false};
  // Set by the demux thread as its last step, so a closer on the main thread can keep
  // serving the demux thread's main-thread calls until it has ended.
  std::atomic<int> ReadThreadEnded;
  // Linux id of the demux thread once it runs.
  std::atomic<uint32_t> ReadThreadId{0};
  const AVInputFormat *InputFormat = nullptr;
  std::atomic<int> AbortRequest;
  std::atomic<int> ForceRefresh;
  std::atomic<int> Paused;
  int LastPaused = 0;
  std::atomic<int> RequeueAttachedPicture;
  std::atomic<int> SeekRequest;
  std::atomic<int> SeekFlags;
  std::atomic<int64_t> SeekPos;
  std::atomic<int64_t> SeekRel;
  // Orders the seek's steps between the host and the demux and decoder threads.
  std::mutex SeekLock;
  std::atomic<uint64_t> SeekRequestNumber{0};
  // The serial whose first output (a picture; audio without video) ends the seek, -1 when
  // no seek waits for one.
  std::atomic<int> SeekAwaitedSerial{-1};
  std::atomic<int> VideoPacketsSinceSeek{0};
  int ReadPauseReturn = 0;
  // A named pipe read by the libraries as "pipe:N": closed after the context that reads it.
  TFileDescriptor InputPipe;
  TFormatContextPtr FormatContext;
  std::atomic<int> Realtime;
  // Whether the demux thread reads without waiting for full queues: the player's setting, or
  // when that is -1, on for live inputs.
  std::atomic<int> InfiniteBuffer{0};
  std::atomic<int> Eof;
  TSDLCondPtr ReadWakeup;
  std::atomic<int> OpenStatus; // 0 running, 1 open, -1 failed, -2 failure handed over
  std::atomic<int> WaitOpen;
  std::atomic<int> OpenInCaller;
  std::atomic<int> StartPaused;
  std::atomic<int> IsImageSequence;
  std::atomic<int> IsCaptureDevice;
  // A live network input (UDP, RTP, RTSP, SRT, RTMP, a live HTTP stream, live HLS): timed by
  // arrival like a capture input, and opened again after a drop when the player asks for it.
  std::atomic<int> LiveNetwork;
  // The video packet serial from whose key picture on a live network input's pictures go to
  // the decoder, and the pictures dropped so far while waiting for it (the demux thread's).
  int VideoKeySerial = -1;
  int PicturesBeforeKey = 0;
  // A live network input's stream time on the wall clock.
  TLiveTimeline LiveTimeline;
  // A live network input's reading context after a reconnect: the streams of FormatContext
  // stay those the decoders were opened for, packets read here are mapped onto them.
  TFormatContextPtr ReconnectContext;
  // The host's format options as the first open took them (the player's own are used up by
  // that open): the opens after a drop get the same.
  TDictionary OpenFormatOptions;
  // When the stall clock of a live network input started: its last packet, or the end of a
  // wait in which the demux thread read nothing on purpose (av_gettime_relative).
  std::atomic<int64_t> StallClockStart{0};
  // How long it had been quiet when the interrupt callback cut a read for it (0: no cut
  // since the last drop).
  std::atomic<int64_t> StallCutAfter{0};
  // The end of the current try to open a lost input again, 0 while none runs.
  std::atomic<int64_t> ReconnectTryDeadline{0};
  // When the connection was lost, and the serial whose first output (a picture; sound
  // without video) tells that it is back, -1 when none is awaited.
  std::atomic<int64_t> ConnectionLostAt{0};
  std::atomic<int> ReconnectAwaitedSerial{-1};
  std::atomic<int64_t> StartTime;
  std::atomic<int64_t> MediaDuration;
  std::atomic<int> EofLogged;
  std::atomic<int> ReadErrorLogged;
  std::atomic<int> EndReported;
  std::atomic<int> InReadFrame;
  // Position of the input's I/O context after the last read, -1 without one; written by the
  // demux thread, so the position reporting never calls into the input from another thread.
  std::atomic<int64_t> IoBytePosition;
  std::atomic<int> SeekWhilePaused;
  std::atomic<int> SeekFlushed;
  TFFBasePlayer *Owner = nullptr;
  // Tells this playback apart from every other, also from one whose record had its address.
  uint64_t Number = 0;
  std::string FileName; // at most FileNameLength characters
  char FileNameForLibrary[FileNameLength] = {};

  // Streams, queues and decoders.
  std::atomic<int> AudioStream, VideoStream, SubtitleStream;
  std::atomic<int> LastAudioStream, LastVideoStream, LastSubtitleStream;
  std::atomic<AVStream *> AudioSt, VideoSt, SubtitleSt;
  // Subtitle streams from a file beside the input or named by the host: listed after the
  // input's own streams (their Index continues past the input's), filled at the open, read
  // by the stream list. The one shown, by that Index; -1 while none of them is.
  std::vector<TStreamEntry> ExternalSubtitles;
  std::atomic<int> ExternalSubtitleChoice{-1};
  // Stream choice while playing (StreamSwitch.cpp). What the input offers as the demux thread
  // last saw it (that thread alone may look at the input's stream list while it reads, which
  // can grow), and the changes of the played streams asked for, carried out by the demux
  // thread between two reads, as seeks are. Under StreamChoiceLock but the counts.
  std::mutex StreamChoiceLock;
  std::vector<TStreamEntry> InputStreams;
  std::vector<TChapterEntry> InputChapters;
  unsigned NotedStreams = 0, NotedChapters = 0; // the demux thread's
  std::deque<std::shared_ptr<TStreamChange>> StreamChanges;
  std::atomic<int> StreamChangesPending{0};
  // The audio delay as the sound follows it, and whether the sound has still to jump to its
  // place against a master clock that is not its own (the audio callback's).
  double AudioShiftApplied = 0;
  bool AudioShiftResync = false;
  int AudioShiftSerial = -1;
  // Bytes of the device's chunk filled before the block being produced now (the callback's).
  int AudioChunkFilled = 0;
  // A frame step asked for whose picture is still to be shown. Step itself stays set while
  // paused after a step (no picture is dropped as late meanwhile, as the sound that played
  // during the steps is ahead of them), until playback goes on.
  std::atomic<int> StepPending{0};
  TPacketQueue AudioPackets, VideoPackets, SubtitlePackets;
  // What a recording started now begins with (under the player's tap lock).
  TPacketPreroll Preroll;
  TFrameQueue PictureFrames, SubtitleFrames, AudioFrames;
  TDecoder AudioDecoder, VideoDecoder, SubtitleDecoder;
  std::atomic<double> VideoFrameDuration;
  std::atomic<int> VideoFrameWidth, VideoFrameHeight;
  std::atomic<int64_t> AudioStartTime;

  // Clocks and synchronisation.
  TClock AudioSyncClock, VideoSyncClock, ExternalSyncClock;
  std::atomic<int> WantedSyncType;
  std::atomic<int> MasterSyncType;
  std::atomic<int> MasterSyncTypeValid;
  std::atomic<double> ScheduleTime;
  std::atomic<double> FrameLastReturnedTime, FrameLastFilterDelay;
  std::atomic<double> MaxFrameDuration;
  std::atomic<int> FrameDropsEarly, FrameDropsLate;
  std::atomic<int> Step;
  std::atomic<int> FramesQueuedSinceSeek;
  std::atomic<int> AudioClockValid;
  // The play duration's end action ran; cleared once the position is below its end again.
  std::atomic<int> PlayDurationReached;

  // Audio output (the audio decoder thread and the device callback).
  std::atomic<double> AudioClock;
  std::atomic<int> AudioClockSerial;
  double DriftSum = 0;
  double DriftAverageFactor = 0;
  double DriftThreshold = 0;
  int DriftCount = 0;
  int DeviceBufferSize = 0;
  // What the callbacks measure of the output and of the sound waiting for it.
  TOutputLead OutputLead;
  TWaitingFloor AudioWaiting;
  // A live input's sound waits for its reserve before it plays (at the start and after it ran
  // dry); the device callback's.
  int AudioRefill = 1;
  int AudioDryRuns = 0; // times it ran dry after it had started
  uint8_t *AudioBuf = nullptr; // points into one of the buffers below or into a frame
  unsigned AudioBufSize = 0;
  int AudioBufIndex = 0;
  // What the callback left of its block; the visualisation reads it on the play thread.
  std::atomic<int> AudioWriteBufSize{0};
  TAVMemPtr<uint8_t> AudioBuf1;
  unsigned AudioBuf1Size = 0;
  TAVMemPtr<uint8_t> AudioBuf2;
  unsigned AudioBuf2Size = 0;
  TAudioParams AudioSrc, AudioFilterSrc, AudioTgt;
  TSwrContextPtr AudioResampler;
  // The output device of this session (0: none); closed before the audio queues go.
  SDL_AudioDeviceID AudioDeviceId = 0;
  // The name the device was opened with, empty for the default device.
  std::string AudioDeviceWanted;
  // The output device went away (its sound server died): while this is set the device is
  // closed, the audio clock is not the master, the play thread passes the audio frames over
  // as their time comes and tries to open the device again at AudioReopenTime, each failure
  // doubling AudioReopenDelay up to a bound. Play-thread fields but the flag.
  std::atomic<int> AudioOutputLost;
  double AudioReopenTime = 0;
  double AudioReopenDelay = 0;
  TAudioReopenHandle AudioReopen;
  std::unique_ptr<TTempoProcessor> TempoProcessor;
  int TempoChannels = 0;
  int TempoSampleRate = 0;
  double TempoSpeed = 0;
  std::atomic<float> PitchWanted;
  float PitchApplied = 0;

  // Precise seeks and loops (SeekTarget.h): what the decoders cut before a seek's target; the
  // start position still to be sought to by the demux thread before its first read (stream
  // time, AV_NOPTS_VALUE: none); whether the pending seek is the fast one to the key picture;
  // the rounds of LoopCount played to their end.
  TSeekTrim Trim;
  std::atomic<int64_t> StartTarget{AV_NOPTS_VALUE};
  std::atomic<int> SeekKeyOnly{0};
  std::atomic<int> RoundsPlayed{0};

  // Video output and visualisation.
  std::atomic<int> ShowMode;
  std::array<int16_t, SampleArraySize> SampleArray = {};
  int SampleArrayIndex = 0;
  int LastWaveStart = 0;
  TRDFTContextPtr SpectrumTransform;
  int SpectrumBits = 0;
  TAVMemPtr<FFTSample> SpectrumData;
  int SpectrumColumn = 0;
  double LastVisTime = 0;
  TSDLTexturePtr VisualTexture, SubtitleTexture, PictureTexture;
  // The text overlay's picture (text subtitles, messages) at the display rectangle's size.
  TSDLTexturePtr OverlayTexture;
  TSwsContextPtr PictureScaler, SubtitleScaler;
  std::atomic<int> Width, Height;
  int XLeft = 0, YTop = 0;
  AVFilterContext *InVideoFilter = nullptr, *OutVideoFilter = nullptr; // owned by VideoGraph
  TFilterGraphPtr VideoGraph;
  AVFilterContext *InAudioFilter = nullptr, *OutAudioFilter = nullptr; // owned by AudioGraph
  TFilterGraphPtr AudioGraph;
};

// Creates a session with the initial values of an open: stream indexes -1, the owner and
// its settings (SyncType, PlaybackSpeed, AudioPitch), the paused start when asked, the three
// frame queues and packet queues, ReadWakeup and the clocks. 0, or a negative code (the
// queues report their own failures); nothing is left allocated on failure.
int NewPlaySession(TFFBasePlayer &owner, bool startPaused, std::unique_ptr<TPlaySession> &result);

} // namespace ziv
