#pragma once
// The settings of one capture device: what it can deliver, as the device lists it, and the
// choice among it, written as the capture input's options (-video_size 640x480 -framerate 30
// -pixel_format mjpeg; -grab_x/-grab_y/-draw_mouse for the screen; -sample_rate/-channels for
// sound). An empty choice leaves the device its own mode.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QSpinBox>
#include <QString>
#include <vector>

#include "capture/CaptureDevices.h"
#include "capture/DeviceModes.h"

namespace ziv {

inline constexpr const char *NextStartText = "The choice applies at the next Start.";

// "-name value" pairs of an option text, and back.
QMap<QString, QString> SplitOptions(const QString &options);
QString JoinOptions(const QList<QPair<QString, QString>> &options);

class TModesDialog : public QDialog {
  Q_OBJECT
public:
  // `current`: the options chosen before, shown as the selection.
  TModesDialog(const TCaptureDevice &device, const QString &current, QWidget *parent);
  // The options of the choice; empty for the device's own mode.
  QString Options() const;
  // Set when the device could not be asked for its modes.
  QString Error() const { return error_; }

  // Video: one entry per mode a camera lists, or a size and a rate for devices that take any.
  QComboBox *cboMode = nullptr, *cboSize = nullptr, *cboRate = nullptr;
  // Screen: the region's corner and the pointer.
  QSpinBox *spnGrabX = nullptr, *spnGrabY = nullptr;
  QCheckBox *chkPointer = nullptr;
  // Sound.
  QComboBox *cboSampleRate = nullptr, *cboChannels = nullptr;
  // Why the choice cannot be taken (a screen region outside the screen); hidden while none.
  QLabel *lblProblem = nullptr;
  // Why the screen region chosen cannot be captured; empty when it can (or is no screen).
  QString RegionProblem() const;

public slots:
  void accept() override;

private:
  void BuildVideo(const QMap<QString, QString> &current);
  void BuildAudio(const QMap<QString, QString> &current);
  TCaptureDevice device_;
  QString error_;
  // The screen's size, for a screen.
  QSize screenSize_;
};

} // namespace ziv
