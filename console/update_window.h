// The stand-alone update window: sends an update file to the device at a
// port and bus address chosen here, through the download library, and shows
// the transfer's progress. The library runs the transfer on a thread of its
// own; the window only polls it from a timer on the GUI thread, so it never
// waits on a device.
#pragma once

#include "link/port_enumeration.h"
#include "platform/settings.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

namespace kestrova::console {

// The frame's caption for an update file's contents: "Coriva Update", with
// " DU200 Update", " Lumera Update" or " Coriva Update" appended when the
// file's unit type byte (offset 5) is 16, 24 or 32.
QString UpdateFrameCaption(const QByteArray& file);

// The RAM status as this window spells it: the library's texts, except
// "  Initiate communciation"; empty for a value that is no status.
QString UpdateRamStatusText(int32_t status);

class frmUpdate : public QDialog {
    Q_OBJECT
public:
    // `systemPorts`: the COM numbers the console's system holds open (its
    // devices' ports), which the library cannot open.
    frmUpdate(SettingsStore settings, EnumerationRoots roots, std::vector<int> systemPorts,
              QWidget* parent = nullptr);

    // Takes the file to send and shows what it is; true.
    bool InitUpdateFile(const QString& path);

    // The file dialog for an update file (tools::chooseFileToOpen, which
    // tests replace); an empty path when cancelled.
    static QString chooseUpdateFile(QWidget* parent);

    // A transfer started here is running.
    bool downloading() const { return downloading_; }

    QGroupBox* frame() const { return frame_; }
    QComboBox* portList() const { return cmbCom_; }
    QSpinBox* addressBox() const { return txtAddress_; }
    QPushButton* runButton() const { return bttnRun_; }
    QPushButton* closeButton() const { return bttnClose_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* fileLabel() const { return lblFile_; }
    QLabel* statusLabel() const { return lblStatus_; }
    QLabel* ramStatusLabel() const { return lblRamStatus_; }
    QLabel* hintLabel() const { return lblHint_; }

signals:
    // A transfer ended: `result` is 0x100000 when it completed, else the
    // library's error code.
    void downloadEnded(int result);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillPorts();
    void portChosen();
    void runUpdate();
    void poll();
    void complete();
    void fail(int32_t result);
    void endTransfer();
    void setHint(const QString& text);
    // False, with the reason shown, while a transfer runs.
    bool mayClose();

    SettingsStore settings_;
    EnumerationRoots roots_;
    std::vector<int> systemPorts_;
    QString path_;
    bool downloading_ = false;
    int32_t blockCount_ = 0;
    int32_t lastRamStatus_ = 0;
    uint16_t port_ = 0;

    QGroupBox* frame_;
    QLabel* lblFile_;
    QLabel* lblFileDetails_;
    QComboBox* cmbCom_;
    QSpinBox* txtAddress_;
    QProgressBar* progress_;
    QLabel* lblStatus_;
    QLabel* lblRamStatus_;
    QLabel* lblHint_;
    QLabel* lblLibrary_;  // the download library's version, read at each start
    QPushButton* bttnRun_;
    QPushButton* bttnClose_;
    QTimer* tmrProgress_;
};

}  // namespace kestrova::console
