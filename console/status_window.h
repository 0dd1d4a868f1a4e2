// The status window shown while the system starts: the scan's progress lines
// and a progress bar over the ports and addresses it probes.
#pragma once

#include <QDialog>

class QListWidget;
class QProgressBar;

namespace kestrova::console {

// How far a scan has come from its status lines: the port count line sets
// the number of probes to make (ports x addresses), each "Checking VXP
// address" line is one probe, a new port completes the one before it (a
// port that could not be opened is not probed at all) and the closing count
// of devices found completes the scan. Pure, for the status window and its
// tests.
struct ScanProgress {
    int addresses = 1;
    int ports = 0;
    int portsStarted = 0;
    int probed = 0;
    int total() const { return ports * addresses; }
    // Reads one line; true when it changed the progress.
    bool read(const QString& line);
};

class StatusWindow : public QDialog {
    Q_OBJECT
public:
    explicit StatusWindow(QWidget* parent = nullptr);

    // Starts a new scan that probes `addresses` addresses on each port.
    void begin(int addresses);
    void addLine(const QString& line);

    QStringList lines() const;
    int progress() const;
    int progressMaximum() const;

private:
    QListWidget* list_;
    QProgressBar* bar_;
    ScanProgress progress_;
};

}  // namespace kestrova::console
