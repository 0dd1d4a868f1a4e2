// A Ui for tests: records what the core shows and answers questions from a
// queue, so code that asks the operator runs headless.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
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

    // The window operations are recorded.
    void setRunState(RunState state) override { runStates_.push_back(state); }
    void setCurrencies(const std::vector<std::string>& currencies, int selected) override
    {
        currencies_ = currencies;
        selectedCurrency_ = selected;
    }
    void openDeviceWindow(int device, const DeviceSnapshot& snapshot) override;
    void closeDeviceWindows() override { snapshots_.clear(); }
    void showDeviceWindows() override { ++windowsShown_; }
    void refreshDeviceWindow(int device, const DeviceSnapshot& snapshot) override;
    void flashPollIndicator(int device, uint32_t colour, int ms) override;
    void showEventLabel(int device, const std::string& text) override;
    void setTestButtonsEnabled(int device, bool enabled) override;

    const std::vector<Message>& messages() const { return messages_; }
    const std::vector<std::string>& statusLines() const { return statusLines_; }
    // Everything written to the events window, CR LF included.
    const std::string& eventsText() const { return eventsText_; }
    const MemoryLogList& commsLog() const { return commsLog_; }
    int processEventsCalls() const { return processEventsCalls_; }
    int unansweredMessages() const { return unanswered_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

    const std::vector<RunState>& runStates() const { return runStates_; }
    const std::vector<std::string>& currencies() const { return currencies_; }
    int selectedCurrency() const { return selectedCurrency_; }
    // The last snapshot each open device window was given; nullptr when the
    // device has no window.
    const DeviceSnapshot* snapshot(int device) const;
    int windowsShown() const { return windowsShown_; }
    struct Flash {
        int device;
        uint32_t colour;
        int ms;
        bool operator==(const Flash&) const = default;
    };
    const std::vector<Flash>& flashes() const { return flashes_; }
    // Devices whose event label was shown, in order, and the texts.
    const std::vector<int>& labelsShown() const { return labelsShown_; }
    const std::vector<std::string>& labelTexts() const { return labelTexts_; }
    // Devices whose window was refreshed, in order.
    const std::vector<int>& refreshed() const { return refreshed_; }
    // The test buttons' state per device, as last set (absent: never set).
    std::optional<bool> testButtonsEnabled(int device) const;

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
    std::vector<RunState> runStates_;
    std::vector<std::string> currencies_;
    int selectedCurrency_ = -1;
    std::map<int, DeviceSnapshot> snapshots_;
    int windowsShown_ = 0;
    std::vector<Flash> flashes_;
    std::vector<int> labelsShown_;
    std::vector<std::string> labelTexts_;
    std::vector<int> refreshed_;
    std::map<int, bool> testButtons_;
    int unanswered_ = 0;
};

}  // namespace kestrova::test
