// The window as the window system and a person see it: its title, the Web Site button on a
// desktop without a browser, and the log pane (its first lines, wrapping, its menu).
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/WebSite.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"

namespace ziv {
namespace {

using ViewerWindowTest = test::TViewerWindowTest;

TEST_F(ViewerWindowTest, TheWindowSystemShowsTheTitleOnce) {
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  std::string command = "xprop -id " + std::to_string(window->winId()) + " _NET_WM_NAME WM_NAME";
  std::string names;
  ASSERT_TRUE(WaitUntil([&] {
    names = test::RunCommand(command);
    return names.find("Ovelta") != std::string::npos;
  })) << names;
  // Both names are the caption alone: Qt appends no application name to it.
  EXPECT_EQ(names, "_NET_WM_NAME(UTF8_STRING) = \"Demo of ZIVadaru 7.8 (Lumacap) - Ovelta\"\n"
                   "WM_NAME(STRING) = \"Demo of ZIVadaru 7.8 (Lumacap) - Ovelta\"\n");
  EXPECT_EQ(ApplicationTitle(), "Demo of ZIVadaru 7.8");
}

// A desktop opener that ends as xdg-open does: 3 when it found no tool for the address.
TEST_F(ViewerWindowTest, TheWebSiteButtonSaysWhenNoBrowserCouldBeStarted) {
  const struct {
    int OpenerStatus;
    bool Told;
  } cases[] = {{3, true}, {4, true}, {0, false}};
  std::string bin = test::TempDir("fake-opener");
  std::string seen = bin + "/seen";
  const char *path = std::getenv("PATH");
  std::string savedPath = path ? path : "";
  ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.OpenerStatus);
    std::remove(seen.c_str());
    window->mmoLog->clear();
    // Written whole, then moved in place: the test reads it once it exists.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" > " << seen << ".part\nmv " << seen
                                     << ".part " << seen << "\nexit " << c.OpenerStatus << "\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    test::TMessageBoxWatch boxes;
    test::XClick(window->btnWebSite);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(QString::fromStdString(seen)); }));
    QString target = WebSiteTarget(ProductWebAddress(), QApplication::applicationFilePath());
    std::ifstream in(seen);
    std::string opened;
    std::getline(in, opened);
    EXPECT_EQ(opened, target.toStdString());
    QString text = QString(NoBrowserText).arg(target);
    if (c.Told) {
      ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts.isEmpty(); }));
      EXPECT_EQ(boxes.Texts, QStringList{text});
      EXPECT_TRUE(MemoHas(text));
    } else {
      Serve(500); // the opener has ended by now; no word of failure follows
      EXPECT_TRUE(boxes.Texts.isEmpty());
      EXPECT_FALSE(MemoHas(text));
    }
  }
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(ViewerWindowTest, TheAddressIsFollowedByOneEmptyLineAndLongLinesWrap) {
  std::string longText(300, 'x');
  window->FFLogger->Log(nullptr, llError, "first " + longText);
  ASSERT_TRUE(WaitUntil([&] { return MemoHas("first"); }));
  QStringList lines = window->mmoLog->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], ProductWebAddress());
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(lines[2].contains("first")) << lines[2].toStdString();
  // The long line is shown on several rows, with nothing to scroll sideways.
  Serve(100);
  QTextBlock block = window->mmoLog->document()->findBlockByNumber(2);
  EXPECT_GT(block.layout()->lineCount(), 3);
  EXPECT_EQ(window->mmoLog->horizontalScrollBar()->maximum(), 0);
}

TEST_F(ViewerWindowTest, TheLogMenuCopiesSavesAndClears) {
  window->FFLogger->Log(nullptr, llError, "a line to keep");
  ASSERT_TRUE(WaitUntil([&] { return MemoHas("a line to keep"); }));
  QString text = window->mmoLog->toPlainText();
  auto pick = [&](const QString &entry) {
    test::TMenuPick menu(entry);
    test::XClick(window->mmoLog, window->mmoLog->rect().center(), 3);
    EXPECT_TRUE(WaitUntil([&] { return menu.Done; })) << entry.toStdString();
    Serve(100);
  };

  pick("Copy Log");
  EXPECT_TRUE(WaitUntil([&] { return QApplication::clipboard()->text() == text; }));

  QString file = QString::fromStdString(test::TempDir("saved-log") + "/viewer.log");
  {
    test::TFileDialogAnswer answer(file);
    pick("Save Log...");
    ASSERT_TRUE(WaitUntil([&] { return answer.Answered && QFile::exists(file); }));
  }
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), text + "\n");
  EXPECT_TRUE(WaitUntil([&] { return MemoHas(QString(LogSavedText).arg(file)); }));

  pick("Clear Log");
  EXPECT_TRUE(WaitUntil([&] { return window->mmoLog->toPlainText().isEmpty(); }));
}

} // namespace
} // namespace ziv
