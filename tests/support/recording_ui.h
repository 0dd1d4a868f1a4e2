// A Ui for tests: records what the core shows and answers questions from a
// queue, so code that asks the operator runs headless.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/ui.h"

namespace kestrova::test {

class RecordingUi : public Ui {
public:
    struct Message {
        MessageIcon icon;
        std::string title;
        std::string text;
        MessageButtons buttons;
    };

    // Answers for the next message boxes, in order. A message box with no
    // queued answer gets the affirmative one of its buttons (Ok or Yes) and
    // is counted in unansweredMessages().
    void queueAnswer(MessageAnswer answer) { answers_.push_back(answer); }

    // Runs inside every processEvents(), to stand in for a click or a timer
    // that fires while the core waits.
    void onProcessEvents(std::function<void()> action) { onProcessEvents_ = std::move(action); }

    MessageAnswer messageBox(MessageIcon icon, const std::string& title, const std::string& text,
                             MessageButtons buttons = MessageButtons::Ok) override;
    void statusLine(const std::string& line) override { statusLines_.push_back(line); }
    void appendEventsText(const std::string& text) override { eventsText_ += text; }
    LogList& commsLogList() override { return commsLog_; }
    void processEvents() override;

    const std::vector<Message>& messages() const { return messages_; }
    const std::vector<std::string>& statusLines() const { return statusLines_; }
    // Everything written to the events window, CR LF included.
    const std::string& eventsText() const { return eventsText_; }
    const MemoryLogList& commsLog() const { return commsLog_; }
    int processEventsCalls() const { return processEventsCalls_; }
    int unansweredMessages() const { return unanswered_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

    // Forgets everything recorded (not the queued answers).
    void clearRecords();

private:
    std::vector<Message> messages_;
    std::deque<MessageAnswer> answers_;
    std::vector<std::string> statusLines_;
    std::string eventsText_;
    MemoryLogList commsLog_;
    std::function<void()> onProcessEvents_;
    int processEventsCalls_ = 0;
    int unanswered_ = 0;
};

}  // namespace kestrova::test
