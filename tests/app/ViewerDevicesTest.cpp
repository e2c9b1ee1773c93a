// The device lists while the viewer runs, with real sound sources added to and removed from
// a sound server of each test alone (a null sink's monitor, a null source standing for a
// microphone): what one test adds, no other test running beside it sees.
#include <string>

#include <gtest/gtest.h>

#include "app/LumacapDevices.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"
#include "tests/support/SoundServer.h"
#include "tests/support/SourceOutputs.h"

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
  void SetUp() override {
    // Before the window: its lists and its watch reach the server that is there then.
    ASSERT_TRUE(sound.Start()) << sound.Log();
    TViewerWindowTest::SetUp();
  }
  bool Listed(const QString &entry) { return window->cboAudioDevices->findText(entry) >= 0; }
  std::string Sink(const std::string &name) {
    return "module-null-sink sink_name=" + name + " sink_properties=device.description=" + name;
  }

  test::TOwnSoundServer sound{test::NullSinkName};
};

TEST_F(ViewerDevicesTest, ASoundSourceAppearsInTheListAndVanishesFromIt) {
  window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText("audio=Test Tone"));
  std::string name = "Comes";
  QString entry = QString::fromStdString("audio=Monitor of " + name);
  EXPECT_FALSE(Listed(entry));
  {
    TSoundModule sink(Sink(name));
    ASSERT_TRUE(WaitUntil([&] { return Listed(entry); }));
    EXPECT_EQ(window->cboAudioDevices->currentText(), "audio=Test Tone") << "the choice stays";
  }
  EXPECT_TRUE(WaitUntil([&] { return !Listed(entry); }));
  EXPECT_EQ(window->cboAudioDevices->currentText(), "audio=Test Tone");
}

TEST_F(ViewerDevicesTest, PlaybackStopsWhenItsDeviceGoesAndStartsAgainWhenItIsBack) {
  std::string name = "Goes";
  QString entry = QString::fromStdString("audio=Monitor of " + name);
  TSoundModule sink(Sink(name));
  ASSERT_TRUE(WaitUntil([&] { return Listed(entry); }));
  window->chkVideo->setChecked(false);
  window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText(entry));
  test::XClick(window->btnStart);
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1; })) << window->mmoLog->toPlainText().toStdString();
  // A recording runs too: the device's going completes its file.
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] {
    return window->ZIVadaru->Recording() && window->ZIVadaru->RecordFigures().Duration > 500000;
  })) << window->mmoLog->toPlainText().toStdString();
  QString recorded = window->RecordingFile();

  sink.Unload();
  QString lost = QString(DeviceLostText).arg(entry);
  ASSERT_TRUE(WaitUntil([&] { return MemoHas(lost) && Count(psStop) == 1; }))
      << window->mmoLog->toPlainText().toStdString();
  EXPECT_EQ(window->Panel1->Caption(), lost);
  EXPECT_FALSE(window->Panel1->Playing());
  EXPECT_TRUE(WaitUntil([&] {
    return !window->ZIVadaru->Recording() && window->RecordMark->isHidden() &&
           MemoHas("Recording stopped after ");
  })) << window->mmoLog->toPlainText().toStdString();
  std::string probed = test::RunCommand(
      "ffprobe -v error -show_entries stream=codec_type -of default=nw=1 '" + recorded.toStdString() +
      "' 2>&1");
  EXPECT_EQ(probed, "codec_type=audio\n") << recorded.toStdString();

  ASSERT_TRUE(sink.Load());
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2; })) << window->mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(MemoHas(QString(DeviceBackText).arg(entry)));
  EXPECT_EQ(window->cboAudioDevices->currentText(), entry);
  // The input names the device by its identity, the sink's monitor.
  EXPECT_EQ(window->mmoLog->toPlainText().count(QString::fromStdString("File Name: audio=" + name + ".monitor")), 2);

  // Stopped by the user, it stays stopped when the device goes and comes.
  window->btnStopClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 2; }));
  sink.Unload();
  ASSERT_TRUE(WaitUntil([&] { return !Listed(entry); }));
  ASSERT_TRUE(sink.Load());
  ASSERT_TRUE(WaitUntil([&] { return Listed(entry); }));
  Serve(300);
  EXPECT_EQ(Count(psPlay), 2);
}

TEST_F(ViewerDevicesTest, AMicrophoneOnThisMachinesSpeakersStartsMutedUnlessSetOtherwise) {
  std::string name = "Mic";
  TSoundModule microphone("module-null-source source_name=" + name +
                          " description=" + name);
  QString mic = QString::fromStdString("audio=" + name);
  ASSERT_TRUE(WaitUntil([&] { return Listed(mic); }));
  window->chkVideo->setChecked(false);
  const struct {
    QString Entry;
    bool Setting, Muted;
  } cases[] = {{mic, true, true}, {mic, false, false}, {"audio=Test Tone", true, false}};
  int plays = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Entry.toStdString() + (c.Setting ? " with the setting" : " without"));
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
  window.reset();
  EXPECT_FALSE(OpenViewerSettings()->value(SettingKey::Mute).toBool());
}

// Two sources of one description, as two identical microphones: the list tells them apart,
// each plays when chosen, and the choice is remembered as that device.
TEST_F(ViewerDevicesTest, TwoDevicesOfOneNameAreToldApartAndEachPlaysWhenChosen) {
  const QString first = "audio=Monitor of Null Output", second = first + " (2)";
  const std::string own = sound.SinkName() + ".monitor", extra = "extra.monitor";
  TSoundModule sink("module-null-sink sink_name=extra");
  ASSERT_TRUE(WaitUntil([&] { return Listed(second); }));
  QComboBox *list = window->cboAudioDevices;
  EXPECT_EQ(EntryAt(list, list->findText(first)), QString::fromStdString("audio=" + own));
  EXPECT_EQ(EntryAt(list, list->findText(second)), QString::fromStdString("audio=" + extra));
  EXPECT_EQ(list->itemData(list->findText(second), Qt::ToolTipRole).toString(), QString::fromStdString(extra));

  window->chkVideo->setChecked(false);
  const struct {
    QString Text;
    std::string Source;
  } chosen[] = {{second, extra}, {first, own}, {second, extra}};
  int plays = 0;
  for (const auto &c : chosen) {
    SCOPED_TRACE(c.Text.toStdString());
    list->setCurrentIndex(list->findText(c.Text));
    test::XClick(window->btnStart);
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == plays + 1; })) << window->mmoLog->toPlainText().toStdString();
    plays += 1;
    EXPECT_TRUE(WaitUntil([&] { return test::RecordedSources() == std::vector<std::string>{c.Source}; }))
        << testing::PrintToString(test::RecordedSources());
    window->btnStopClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == plays; }));
  }
  window.reset(); // remembers the second

  // The next run: what it remembers (by identity, or by friendly name as earlier versions
  // did) and what --audio names, in every form the capture input takes.
  const struct {
    QString Remembered, Switch, Shown;
  } runs[] = {
      {"", "", second},
      {first, "", first},
      {"audio=extra.monitor", "", second},
      {"", "extra.monitor", second},
      {"", "Monitor of Null Output (2)", second},
      {"", "Monitor of Null Output", first},
      {"audio=extra.monitor", QString::fromStdString(own), first},
  };
  for (const auto &r : runs) {
    SCOPED_TRACE((r.Remembered + " / " + r.Switch).toStdString());
    if (!r.Remembered.isEmpty()) OpenViewerSettings()->setValue(SettingKey::AudioDevice, r.Remembered);
    TViewerOptions options;
    options.Audio = r.Switch;
    TfrmLumacap next(options);
    EXPECT_EQ(next.cboAudioDevices->currentText(), r.Shown);
  }
}

} // namespace
} // namespace ziv
