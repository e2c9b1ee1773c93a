// The device lists while the viewer runs, with real sound sources added to and removed from
// the sound server (a null sink's monitor, a null source standing for a microphone).
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"

namespace ziv {
namespace {

// A module of the tests' sound server, unloaded with its owner.
class TSoundModule {
public:
  // The module is loaded once the constructor returns, unless pactl failed; a failure is reported
  // through the EXPECT in Load and leaves the index at -1.
  explicit TSoundModule(const std::string &arguments) : arguments_(arguments) { Load(); }
  ~TSoundModule() { Unload(); }
  // pactl prints the index of the new module, which std::stoi reads; when it fails, its error text
  // (2>&1 puts it into the output) goes into the test's message. After Unload, a second call
  // brings the module back with the same arguments, so under the same name. Call it only while
  // nothing is loaded: the new index replaces the old one, which Unload needs.
  bool Load() {
    int status = 0;
    std::string out = test::RunCommand("pactl load-module " + arguments_ + " 2>&1", &status);
    index_ = status == 0 ? std::stoi(out) : -1;
    EXPECT_GE(index_, 0) << out;
    return index_ >= 0;
  }
  // Setting the index to -1 makes a repeated call do nothing, so a test may unload early and leave
  // the rest to the destructor.
  void Unload() {
    if (index_ >= 0) test::RunCommand("pactl unload-module " + std::to_string(index_));
    index_ = -1;
  }

private:
  std::string arguments_;
  // -1 while no module is loaded.
  int index_ = -1;
};

class ViewerDevicesTest : public test::TViewerWindowTest {
protected:
  // Names of this test program alone: tests run side by side on one sound server.
  std::string Unique(const std::string &name) { return name + std::to_string(::getpid()); }
  bool Listed(const QString &entry) { return window->cboAudioDevices->findText(entry) >= 0; }
  // The description equals the name because the sound server calls a sink's monitor "Monitor of "
  // and the description: the sink Comes123 is listed as "audio=Monitor of Comes123".
  std::string Sink(const std::string &name) {
    return "module-null-sink sink_name=" + name + " sink_properties=device.description=" + name;
  }
};

TEST_F(ViewerDevicesTest, ASoundSourceAppearsInTheListAndVanishesFromIt) {
  // A choice made beforehand shows whether refilling the list keeps it.
  window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText("audio=Test Tone"));
  std::string name = Unique("Comes");
  QString entry = QString::fromStdString("audio=Monitor of " + name);
  EXPECT_FALSE(Listed(entry));
  {
    // The end of this block unloads the sink, which the wait after it looks for.
    TSoundModule sink(Sink(name));
    ASSERT_TRUE(WaitUntil([&] { return Listed(entry); }));
    EXPECT_EQ(window->cboAudioDevices->currentText(), "audio=Test Tone") << "the choice stays";
  }
  EXPECT_TRUE(WaitUntil([&] { return !Listed(entry); }));
  EXPECT_EQ(window->cboAudioDevices->currentText(), "audio=Test Tone");
}

TEST_F(ViewerDevicesTest, PlaybackStopsWhenItsDeviceGoesAndStartsAgainWhenItIsBack) {
  std::string name = Unique("Goes");
  QString entry = QString::fromStdString("audio=Monitor of " + name);
  TSoundModule sink(Sink(name));
  ASSERT_TRUE(WaitUntil([&] { return Listed(entry); }));
  // With video off the sound source is the only device, so its loss ends the whole playback and
  // the recording has one stream.
  window->chkVideo->setChecked(false);
  window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText(entry));
  test::XClick(window->btnStart);
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1; })) << window->mmoLog->toPlainText().toStdString();
  // A recording runs too: the device's going completes its file.
  test::XKey(window.get(), "r");
  // The sink is removed only after the recording has gained some length, so there is content in
  // the file to complete.
  ASSERT_TRUE(WaitUntil([&] {
    return window->ZIVadaru->Recording() && window->ZIVadaru->RecordFigures().Duration > 500000;
  })) << window->mmoLog->toPlainText().toStdString();
  QString recorded = window->RecordingFile();

  sink.Unload();
  QString lost = QString(DeviceLostText).arg(entry);
  // The stop is counted from the player's state events, not from a click: nothing here presses
  // Stop.
  ASSERT_TRUE(WaitUntil([&] { return MemoHas(lost) && Count(psStop) == 1; }))
      << window->mmoLog->toPlainText().toStdString();
  EXPECT_EQ(window->Panel1->Caption(), lost);
  EXPECT_FALSE(window->Panel1->Playing());
  // ffprobe may read the file only after the recording has ended, so that end is waited for
  // separately from the player's stop.
  EXPECT_TRUE(WaitUntil([&] {
    return !window->ZIVadaru->Recording() && window->RecordMark->isHidden() &&
           MemoHas("Recording stopped after ");
  })) << window->mmoLog->toPlainText().toStdString();
  // One line comes out per stream, without section headers. Errors land in the same output, so the
  // exact comparison fails on an extra stream as well as on a damaged file.
  std::string probed = test::RunCommand(
      "ffprobe -v error -show_entries stream=codec_type -of default=nw=1 '" + recorded.toStdString() +
      "' 2>&1");
  EXPECT_EQ(probed, "codec_type=audio\n") << recorded.toStdString();

  // The same arguments give the same entry; the second psPlay comes without a click on Start.
  ASSERT_TRUE(sink.Load());
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2; })) << window->mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(MemoHas(QString(DeviceBackText).arg(entry)));
  EXPECT_EQ(window->cboAudioDevices->currentText(), entry);
  EXPECT_EQ(window->mmoLog->toPlainText().count("File Name: " + entry), 2);

  // Stopped by the user, it stays stopped when the device goes and comes.
  window->btnStopClick();
  // The first psStop came from the lost device, the second from the button.
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 2; }));
  sink.Unload();
  ASSERT_TRUE(WaitUntil([&] { return !Listed(entry); }));
  ASSERT_TRUE(sink.Load());
  ASSERT_TRUE(WaitUntil([&] { return Listed(entry); }));
  // A restart that must not happen cannot be waited for, so the loop runs a little longer after
  // the entry is back to let one show itself.
  Serve(300);
  EXPECT_EQ(Count(psPlay), 2);
}

TEST_F(ViewerDevicesTest, AMicrophoneOnThisMachinesSpeakersStartsMutedUnlessSetOtherwise) {
  std::string name = Unique("Mic");
  // A null source is no sink's monitor, so its entry is the bare description without "Monitor of
  // ".
  TSoundModule microphone("module-null-source source_name=" + name +
                          " description=" + name);
  QString mic = QString::fromStdString("audio=" + name);
  ASSERT_TRUE(WaitUntil([&] { return Listed(mic); }));
  window->chkVideo->setChecked(false);
  // Only a microphone with the setting on is muted; the test tone stays audible even with it on.
  const struct {
    QString Entry;
    bool Setting, Muted;
  } cases[] = {{mic, true, true}, {mic, false, false}, {"audio=Test Tone", true, false}};
  // The recorded states are not cleared between cases, so the third case waits for the third
  // psPlay.
  int plays = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Entry.toStdString() + (c.Setting ? " with the setting" : " without"));
    // The mute and log text of the case before would otherwise carry over: the second case uses
    // the same microphone and expects neither.
    window->SetMuted(false);
    window->mmoLog->clear();
    window->actMuteMicrophones->setChecked(c.Setting);
    window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText(c.Entry));
    test::XClick(window->btnStart);
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == plays + 1; }));
    plays += 1;
    EXPECT_EQ(window->ZIVadaru->Mute.load(), c.Muted);
    EXPECT_EQ(window->actMute->isChecked(), c.Muted);
    EXPECT_EQ(MemoHas(QString(FeedbackMutedText).arg(c.Entry)), c.Muted);
  }
  // A mute against feedback is not the user's choice: the next run does not start muted.
  window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText(mic));
  window->actMuteMicrophones->setChecked(true);
  window->SetMuted(false);
  test::XClick(window->btnStart);
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == plays + 1; }));
  ASSERT_TRUE(window->ZIVadaru->Mute.load());
  // The window is destroyed before the settings are read, so anything it stores on its way out
  // counts. A missing key reads as false too.
  window.reset();
  EXPECT_FALSE(OpenViewerSettings()->value(SettingKey::Mute).toBool());
}

} // namespace
} // namespace ziv
