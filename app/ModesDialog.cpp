#include "app/ModesDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QStringList>

#include "capture/CaptureOptions.h"

namespace ziv {

namespace {

constexpr const char *OwnChoice = "The device's own";
constexpr const char *RegionRefusedText = "This region cannot be captured: %1.";
// Sizes and rates offered for devices that take any (the screen, generators, stepwise cameras).
const QList<QSize> CommonSizes = {{320, 240}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}};
const QStringList CommonRates = {"5", "10", "15", "25", "30", "60"};

QString SizeText(int w, int h) { return QString("%1x%2").arg(w).arg(h); }

// A rate within 0.005 of a whole number is written without decimals, others with two: 30.001 gives
// "30", 7.5 gives "7.50". The text is both label and option value, so a stored rate matches its
// entry again.
QString RateText(double rate) {
  return std::abs(rate - std::round(rate)) < 0.005 ? QString::number(qRound(rate)) : QString::number(rate, 'f', 2);
}

// Selects the entry whose data is `value`; the first one (the device's own) otherwise.
void SelectData(QComboBox *list, const QString &value) {
  int index = list->findData(value);
  list->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

// Reads the words two at a time: "-framerate 30 -channels 2" gives framerate=30 and channels=2. A
// pair whose first word has no dash is skipped, a last word without a partner is ignored, and a
// repeated name keeps its last value.
QMap<QString, QString> SplitOptions(const QString &options) {
  QMap<QString, QString> map;
  QStringList words = options.split(' ', Qt::SkipEmptyParts);
  for (int i = 0; i + 1 < words.size(); i += 2)
    if (words[i].startsWith('-')) map[words[i].mid(1)] = words[i + 1];
  return map;
}

// Keeps the order of the list and leaves out names with an empty value, so a list of empty values
// gives an empty text.
QString JoinOptions(const QList<QPair<QString, QString>> &options) {
  QStringList words;
  for (const auto &[name, value] : options)
    if (!value.isEmpty()) words << "-" + name << value;
  return words.join(' ');
}

TModesDialog::TModesDialog(const TCaptureDevice &device, const QString &current, QWidget *parent)
    : QDialog(parent), device_(device) {
  setWindowTitle(QString("Settings of %1").arg(QString::fromStdString(device.Name)));
  auto *form = new QFormLayout(this);
  auto *title = new QLabel(QString("What %1 delivers:").arg(QString::fromStdString(device.Name)), this);
  form->addRow(title);
  QMap<QString, QString> chosen = SplitOptions(current);
  if (device.Category == ccVideo)
    BuildVideo(chosen);
  else
    BuildAudio(chosen);
  // A device that plays goes on in its mode: the choice is the next Start's.
  form->addRow(new QLabel(NextStartText, this));
  lblProblem = new QLabel(this);
  lblProblem->setWordWrap(true);
  QPalette warning = lblProblem->palette();
  warning.setColor(QPalette::WindowText, QColor(192, 0, 0));
  lblProblem->setPalette(warning);
  lblProblem->hide();
  form->addRow(lblProblem);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

void TModesDialog::BuildVideo(const QMap<QString, QString> &chosen) {
  auto *form = static_cast<QFormLayout *>(layout());
  std::vector<TVideoMode> modes;
  std::string error;
  if (!ListVideoModes(device_, modes, error)) {
    error_ = QString::fromStdString(error);
    form->addRow(new QLabel(error_));
    return;
  }
  // A camera's own list: each format, size and rate it names is one entry.
  std::vector<const TVideoMode *> open;
  QList<QPair<QString, QString>> listed; // text, options
  for (const TVideoMode &mode : modes) {
    if (mode.Width <= 0) {
      open.push_back(&mode);
      continue;
    }
    QString size = SizeText(mode.Width, mode.Height);
    QString format = QString::fromStdString(mode.PixelFormat);
    if (mode.Rates.empty()) {
      listed << qMakePair(QString::fromStdString(DescribeVideoMode(mode)),
                          JoinOptions({{"video_size", size}, {"pixel_format", format}}));
      continue;
    }
    for (double rate : mode.Rates)
      listed << qMakePair(QString("%1 %2 at %3/s").arg(format, size, RateText(rate)),
                          JoinOptions({{"video_size", size}, {"framerate", RateText(rate)}, {"pixel_format", format}}));
  }
  if (!listed.isEmpty()) {
    cboMode = new QComboBox(this);
    cboMode->addItem(OwnChoice, QString());
    for (const auto &[text, options] : listed) cboMode->addItem(text, options);
    form->addRow("Mode:", cboMode);
    QList<QPair<QString, QString>> known;
    for (const char *key : {"video_size", "framerate", "pixel_format"})
      known << qMakePair(QString(key), chosen.value(key));
    SelectData(cboMode, JoinOptions(known));
  }
  if (open.empty()) return;
  // Any size up to a bound, at any rate: the screen, generators, stepwise cameras.
  const TVideoMode &any = *open.front();
  cboSize = new QComboBox(this);
  cboSize->addItem(OwnChoice, QString());
  for (QSize size : CommonSizes)
    if ((any.MaxWidth <= 0 || size.width() <= any.MaxWidth) && (any.MaxHeight <= 0 || size.height() <= any.MaxHeight))
      cboSize->addItem(SizeText(size.width(), size.height()), SizeText(size.width(), size.height()));
  SelectData(cboSize, chosen.value("video_size"));
  form->addRow("Size:", cboSize);
  cboRate = new QComboBox(this);
  cboRate->addItem(OwnChoice, QString());
  for (const QString &rate : CommonRates) cboRate->addItem(rate + "/s", rate);
  SelectData(cboRate, chosen.value("framerate"));
  form->addRow("Pictures per second:", cboRate);
  if (device_.Format == "x11grab") {
    spnGrabX = new QSpinBox(this);
    spnGrabY = new QSpinBox(this);
    spnGrabX->setRange(0, std::max(any.MaxWidth, 0));
    spnGrabY->setRange(0, std::max(any.MaxHeight, 0));
    spnGrabX->setValue(chosen.value("grab_x", "0").toInt());
    spnGrabY->setValue(chosen.value("grab_y", "0").toInt());
    form->addRow("Region left:", spnGrabX);
    form->addRow("Region top:", spnGrabY);
    chkPointer = new QCheckBox("Show the pointer", this);
    chkPointer->setChecked(chosen.value("draw_mouse", "1") != "0");
    form->addRow(chkPointer);
    form->addRow(new QLabel(QString("The screen is %1.").arg(SizeText(any.MaxWidth, any.MaxHeight))));
    screenSize_ = QSize(any.MaxWidth, any.MaxHeight);
  }
}

QString TModesDialog::RegionProblem() const {
  if (!spnGrabX || screenSize_.isEmpty()) return {};
  // The screen's own size is the whole screen: a corner other than the top left leaves it.
  QString size = cboSize->currentData().toString();
  if (size.isEmpty()) size = SizeText(screenSize_.width(), screenSize_.height());
  TCaptureOptions region;
  region.GrabX = spnGrabX->value();
  region.GrabY = spnGrabY->value();
  region.VideoSize = size.toStdString();
  std::string error;
  if (CheckScreenRegion(region, screenSize_.width(), screenSize_.height(), error)) return {};
  return QString::fromStdString(error);
}

void TModesDialog::accept() {
  // Refused here, with its reason, rather than at the next Start in the log alone.
  if (QString problem = RegionProblem(); !problem.isEmpty()) {
    lblProblem->setText(QString(RegionRefusedText).arg(problem));
    lblProblem->show();
    return;
  }
  QDialog::accept();
}

void TModesDialog::BuildAudio(const QMap<QString, QString> &chosen) {
  auto *form = static_cast<QFormLayout *>(layout());
  TAudioModes modes = ListAudioModes(device_);
  auto own = [](int native, const QString &unit) {
    return native > 0 ? QString("%1 (%2 %3)").arg(OwnChoice).arg(native).arg(unit) : QString(OwnChoice);
  };
  cboSampleRate = new QComboBox(this);
  cboSampleRate->addItem(own(modes.NativeRate, "Hz"), QString());
  for (int rate : modes.SampleRates) cboSampleRate->addItem(QString("%1 Hz").arg(rate), QString::number(rate));
  SelectData(cboSampleRate, chosen.value("sample_rate"));
  form->addRow("Sample rate:", cboSampleRate);
  cboChannels = new QComboBox(this);
  cboChannels->addItem(own(modes.NativeChannels, modes.NativeChannels == 1 ? "channel" : "channels"), QString());
  for (int channels : modes.Channels)
    cboChannels->addItem(channels == 1 ? QString("1 (mono)") : channels == 2 ? QString("2 (stereo)") : QString::number(channels),
                         QString::number(channels));
  SelectData(cboChannels, chosen.value("channels"));
  form->addRow("Channels:", cboChannels);
}

QString TModesDialog::Options() const {
  QStringList parts;
  if (cboMode) parts << cboMode->currentData().toString();
  QList<QPair<QString, QString>> options;
  if (cboSize) options << qMakePair(QString("video_size"), cboSize->currentData().toString());
  if (cboRate) options << qMakePair(QString("framerate"), cboRate->currentData().toString());
  // The pointer box is created together with the spin boxes, so this check covers it too. The
  // corner is written as a pair: 100 and 0 give "-grab_x 100 -grab_y 0".
  if (spnGrabX) {
    // The corner and the pointer only when they differ from the whole screen with pointer.
    if (spnGrabX->value() || spnGrabY->value())
      options << qMakePair(QString("grab_x"), QString::number(spnGrabX->value()))
              << qMakePair(QString("grab_y"), QString::number(spnGrabY->value()));
    if (!chkPointer->isChecked()) options << qMakePair(QString("draw_mouse"), QString("0"));
  }
  if (cboSampleRate) options << qMakePair(QString("sample_rate"), cboSampleRate->currentData().toString());
  if (cboChannels) options << qMakePair(QString("channels"), cboChannels->currentData().toString());
  // A mode chosen from the camera's list wins over a free size or rate.
  QString fromList = parts.isEmpty() ? QString() : parts.front();
  if (!fromList.isEmpty()) {
    // Names the listed mode already sets are removed from the free choices, so none is written
    // twice. A mode at 30/s discards a free rate of 15, while a mode listed without rates lets
    // that 15 be appended.
    QMap<QString, QString> taken = SplitOptions(fromList);
    QList<QPair<QString, QString>> rest;
    for (const auto &option : options)
      if (!taken.contains(option.first)) rest << option;
    QString extra = JoinOptions(rest);
    return extra.isEmpty() ? fromList : fromList + " " + extra;
  }
  return JoinOptions(options);
}

} // namespace ziv
