// frmKORDLogs: the transaction log of a KORD unit, the tables of its last
// five cash bags, read once by Gather() and shown a page at a time (table
// number, checksum, bar code, currency, the notes per channel, the unknown
// notes and their total). The reading runs on the system thread; the window
// keeps only the five entries it got back.
#pragma once

#include "devices/kord_log.h"
#include "link/device_view.h"

#include <QDialog>

#include <array>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kestrova {
class SystemThread;
}

namespace kestrova::tools {

class frmKORDLogs : public QDialog {
    Q_OBJECT
public:
    // The log of the device of `snapshot` (a KORD or KORD Payout unit).
    frmKORDLogs(SystemThread& system, const DeviceSnapshot& snapshot, QWidget* parent = nullptr);

    int device() const { return snapshot_.index; }
    // The page shown (0 to 4).
    int page() const { return page_; }
    // A read is on its way.
    bool reading() const { return reading_; }

    // Reads the five entries from the unit, then shows the first page; with
    // no entry read, "No Logs were retrieved" and no paging. Nothing happens
    // for a device that keeps no log. A read on its way is not started again.
    void Gather();
    // Shows page `page` (taken as the nearest of 0 to 4).
    void showPage(int page);

signals:
    // The read has come back and the window shows its outcome.
    void gathered();

private:
    void showLog(const KordLog& log);
    void showInformation(const QString& text);

    SystemThread& system_;
    DeviceSnapshot snapshot_;
    KordLog log_;
    int page_ = 0;
    bool reading_ = false;

    QLabel* information_;  // lblInfo
    QWidget* control_;     // fraControl: paging
    QPushButton* first_;   // bttnPrevFirst
    QPushButton* previous_;  // bttnPrev
    QLabel* count_;        // lblCount
    QPushButton* next_;    // bttnNext
    QPushButton* last_;    // bttnNextLast
    QGroupBox* table_;     // fraTable
    QGroupBox* counts_;    // fraCount
    std::array<QLineEdit*, 4> tableFields_{};  // table number, checksum, bar code, currency
    std::array<QLineEdit*, kKordLogChannels> channels_{};
    QLineEdit* unknown_;
    QLineEdit* total_;
};

}  // namespace kestrova::tools
