// The comms log window (frmLog1, "eVXP coms"): the nine-line block of every
// exchange with a device, in a fixed-width font so the hex lines align. The
// tool tip over a row shows that whole line.
//
// The window holds the lines of the last 100,000 exchanges
// (LogModel::kCommsLogCapacity); beyond that the oldest lines are dropped, a
// batch at a time, while the newest stay in order.
#pragma once

#include "console/log_model.h"
#include "console/log_view.h"

#include <QStringList>
#include <QWidget>

namespace kestrova::console {

class CommsLogWindow : public QWidget {
    Q_OBJECT

public:
    explicit CommsLogWindow(QWidget* parent = nullptr);

    // Appends lines (one tick's blocks at a time); they show on the next
    // repaint, at most 25 times a second.
    void appendLines(const QStringList& lines);
    // Shows every appended line now.
    void flush();
    // Forgets every line.
    void clear();

    LogModel* model() { return &model_; }
    LogPane* pane() const { return pane_; }
    LogView* view() const { return pane_->view(); }

    // About 110 characters by 30 lines of the log's font.
    QSize sizeHint() const override;

private:
    LogModel model_;
    LogPane* pane_;
};

}  // namespace kestrova::console
