#pragma once
// The player component as an application places it: TCustomPlayer adds the library and SDL
// start-up, the choice of input format, Open with its checks, and the video output's seams;
// TZIVadaru publishes the properties.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "player/engine/FFBasePlay.h"
#include "player/record/Recorder.h"
#include "player/video/VideoOutput.h"

namespace ziv {

inline constexpr const char *OpenNotCompletedText = "Current trying open is not completed.";
inline constexpr const char *OpenOnOwnThreadText =
    "Open cannot run on a thread of the player's own playback (a hook or handler there); "
    "call it from the main thread or another thread.";
inline constexpr const char *DisableAudioAndVideoText =
    "Cannot disable audio and video/display at the same time.";
inline constexpr const char *UnknownInputFormatText = "Unknown input format: %s";
inline constexpr const char *AvailableAudioDriverText = "Available audio driver [index %d]: %s";
inline constexpr const char *AvailableVideoDriverText = "Available video driver [index %d]: %s";
inline constexpr const char *AvailableRenderDriverText =
    "Available render driver [index %d]: %s, flags: %d, formats num: %d, formats: %d, width: %d, "
    "height: %d";
inline constexpr const char *CurrentVideoDriverText = "Current video driver: %s";
inline constexpr const char *CurrentAudioDriverText = "Current audio driver: %s";
inline constexpr const char *AvailableAudioDeviceText = "Available audio device [index %d]: %s";

inline constexpr const char *NothingToRecordText =
    "Nothing is playing: a recording taps the input being played";
inline constexpr const char *AlreadyRecordingText = "Already recording to %s";
inline constexpr const char *PlaybackEndedBeforeRecordingText =
    "The playback ended before its recording could start";

// Raised by SetInputFormat for a name that no input format has.
class EUnknownInputFormat : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TCustomPlayer : public TFFBasePlayer {
public:
  explicit TCustomPlayer(TFFBaseComponent *owner = nullptr);
  // Waits for a pending open, silences the events, stops playback and leaves SDL.
  ~TCustomPlayer() override;
  const char *ClassName() const override { return "TCustomPlayer"; }

  // Whether the player's libraries are loaded (SoundTouch is optional).
  bool LibrariesLoaded();
  // Loads the player's libraries from a folder ("" for the system's search), and SoundTouch
  // and libass when they are there (a warning when not). False with LastErrorMessage when a
  // library of the player's own set cannot be loaded.
  bool LoadLibraries(const std::string &folder);
  // Starts SDL for this player, or joins the SDL another player started.
  bool InitializeSDL();
  // The demuxer for the next Open; "" probes. Raises EUnknownInputFormat ("Unknown input
  // format: %s") for a name no format has and keeps the previous choice.
  void SetInputFormat(const std::string &name);
  // Opens the input and starts playing it into the host window (an X11 window id, 0 for
  // none). Without waitForOpen it returns once the open is under way: OnFileOpen or
  // OnOpenFailed tell how it ended. False with LastErrorMessage when it could not start.
  bool Open(const std::string &fileName, uintptr_t screenHandle, bool paused,
            bool waitForOpen = false);

  // The input name of the last successful Open.
  TSettingText FileName;
  // SDL drivers wanted for the next SDL start ("" lets SDL choose).
  TSettingText WantedAudioDriver, WantedVideoDriver;

  // The video side: picture pipeline, render surface, presentation, visualisation and the
  // figures of the shown pictures (Video.Stats).
  TVideoOutput Video{*this};
  // Its settings under the player's own names (the same objects).
  // Window size when the drawing size is not set; recomputed from each queued picture.
  std::atomic<int> &DefaultWidth = Video.Settings.DefaultWidth;
  std::atomic<int> &DefaultHeight = Video.Settings.DefaultHeight;
  // Deliver each picture to OnFrameHook / as a bitmap to OnVideoHook.
  std::atomic<bool> &FrameHook = Video.Settings.FrameHook;
  std::atomic<bool> &VideoHook = Video.Settings.VideoHook;
  TColorSetting &BackgroundColor = Video.Settings.BackgroundColor;
  TColorSetting &WaveColor = Video.Settings.WaveColor;
  TColorSetting &ChannelLineColor = Video.Settings.ChannelLineColor;
  TEventSlot<TVideoHookEvent> &OnVideoHook = Video.Settings.OnVideoHook;
  TEventSlot<TFrameHookEvent> &OnFrameHook = Video.Settings.OnFrameHook;
  // A new picture reached the screen (play thread).
  TEventSlot<TNotifyEvent> &OnVideoRender = Video.Settings.OnVideoRender;

  // The host-drawn output (HostPicture.h): read by Open, so it is chosen before it. With
  // a format other than None, Open takes no ScreenHandle (pass 0), no window is made, and
  // each picture reaches OnHostPicture (play thread) instead; HostWindowResized tells the
  // size of the host's drawing area. Save Picture (GetCurrentPicture), the picture hooks and
  // Video.Stats work the same either way.
  std::atomic<THostPictureFormat> &HostPictureFormat = Video.Settings.HostPictureFormat;
  TEventSlot<THostPictureEvent> &OnHostPicture = Video.Settings.OnHostPicture;

  // Shows a short text over the picture for that long (what a key did, as players do); a
  // new text replaces the one shown. Any thread.
  void ShowMessage(const std::string &text, int milliseconds = DefaultMessageMs) {
    Video.ShowMessage(text, milliseconds);
  }

  // The host window tells of its new size, or that it must be drawn again (any thread).
  void HostWindowResized(int width, int height) { Video.HostWindowResized(width, height); }
  void HostWindowExposed() { Video.HostWindowExposed(); }

  // --- Recording --------------------------------------------------------------------------
  // Records the playing input to a file while it goes on playing: streams the container can
  // hold as they are are copied, raw pictures and sound are encoded. The container comes
  // from the options' -f, else the file's extension, else Matroska; -c:v and -c:a name the
  // encoders (or "copy"); -y lets it replace a file at its name; other options go to the
  // encoders and the container. False with LastErrorMessage when nothing plays, a recording
  // runs, the file is the input being played or exists (without -y), or the file, the
  // container or an encoder cannot be had. OnRecordStarted follows a success; an address
  // (a name with a scheme) is reached afterwards, and its failure comes as OnRecordFailed.
  bool StartRecording(const std::string &fileName, const std::string &options = "");
  // Ends the recording (the file is completed; an MP4 gets its index) and fires
  // OnRecordStopped. The end of the playback ends its recording the same way.
  void StopRecording();
  bool Recording() const;
  // The figures of the running or the last recording.
  TRecordFigures RecordFigures() const;
  // Why the last recording did not complete its file; empty while one runs or when it did.
  std::string RecordFailure() const;
  // Delivered like OnState. A recording that fails (a full disk, a file that went away)
  // stops by itself: the view goes on, the file keeps what was written, OnRecordFailed tells.
  TEventSlot<TNotifyEvent> OnRecordStarted, OnRecordStopped;
  TEventSlot<TRecordFailedEvent> OnRecordFailed;
  void SessionClosing() override;
  void DoRecordNotice() override;

  void DoFileOpen() override;
  int QueuePicture(TPlaySession &session, AVFrame *frame, double pts, double duration,
                   int64_t pos, int serial) override;
  int RunSubtitleDecoder(TPlaySession &session) override;
  int StartVideoDecoder(TPlaySession &session) override;
  int StartSubtitleDecoder(TPlaySession &session) override;
  void OpenSubtitleFiles(TPlaySession &session) override { Video.OpenSubtitleFiles(session); }
  void VideoRefresh(TPlaySession &session, double &remainingTime) override;
  void HandleCustomEvent(TPlaySession &session, const SDL_Event &event) override;
  bool GetCurrentPicture(TBitmap *&bitmap, int64_t &pts) override;
  void SetScreenHandle(uintptr_t handle) override;
  void CloseVideoOutput() override;

protected:
  // Size of the host window's client area, for an open whose drawing size is not set.
  virtual bool HostClientSize(int &width, int &height);
  // Cancels a pending open, silences the events and ends playback. A class that overrides
  // any operation calls it first in its destructor: the play thread calls the operations.
  void EndForDestruction();

private:
  void LoadOptionalLibraries();
  // Waits up to 10 s for an open that is still under way (not at all for one that this very
  // thread is inside of: a handler run in its waits cannot wait for it).
  void WaitForPendingOpen();
  // The thread inside Open now, 0 when none.
  std::atomic<uint32_t> openingOn_{0};
  // Serialises the starts and stops of recordings; taken before the engine's session lock.
  std::mutex recordControl_;
  // Guards recorder_ itself (a leaf): the figures are read without waiting for a stop.
  mutable std::mutex recorderLock_;
  std::shared_ptr<TRecorder> recorder_;
  // The texts of failures on their way to OnRecordFailed, in order (a leaf lock).
  std::mutex recordFailuresLock_;
  std::deque<std::string> recordFailures_;
};

class TZIVadaru : public TCustomPlayer {
public:
  explicit TZIVadaru(TFFBaseComponent *owner = nullptr) : TCustomPlayer(owner) {}
  ~TZIVadaru() override { EndForDestruction(); }
  const char *ClassName() const override { return "TZIVadaru"; }

  // The SDL driver in use; "" before SDL is started. The writer names the wanted one.
  std::string AudioDriver() const;
  void SetAudioDriver(const std::string &name) { WantedAudioDriver = name; }
  std::string VideoDriver() const;
  void SetVideoDriver(const std::string &name) { WantedVideoDriver = name; }
  double AspectRatio() const { return Video.Settings.AspectRatio; }
  // A new shape is drawn at the next refresh.
  void SetAspectRatio(double value) { Video.SetAspectRatio(value); }
};

} // namespace ziv
