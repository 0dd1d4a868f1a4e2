/*
 * Records each call the core makes on the Ui into containers that the test reads back. Message
 * boxes are answered from the queued answers, or with a default when the queue is empty.
 * processEvents counts its calls and runs the test's hook, which lets a test change state while
 * the core waits in a loop.
 */
#include "tests/support/recording_ui.h"

namespace kestrova::test {

MessageAnswer RecordingUi::messageBox(MessageIcon icon, const std::string& title,
                                      const std::string& text, MessageButtons buttons)
{
    messages_.push_back({icon, title, text, buttons});
    if (!answers_.empty()) {
        const MessageAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // With no queued answer, yes/no questions get Yes and every other box gets Ok. For example, a
    // YesNoCancel box with an empty queue returns Yes and raises unansweredMessages() to 1.
    ++unanswered_;
    switch (buttons) {
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel:
        return MessageAnswer::Yes;
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
        break;
    }
    return MessageAnswer::Ok;
}

void RecordingUi::processEvents()
{
    ++processEventsCalls_;
    if (onProcessEvents_) onProcessEvents_();
}

void RecordingUi::clearRecords()
{
    messages_.clear();
    statusLines_.clear();
    eventsText_.clear();
    commsLog_.clear();
    processEventsCalls_ = 0;
    unanswered_ = 0;
    runStates_.clear();
    flashes_.clear();
    labelsShown_.clear();
    labelTexts_.clear();
    // The snapshots, test-button states, currencies, windows-shown count, queued answers and
    // processEvents hook are all left as they are.
    refreshed_.clear();
}

void RecordingUi::openDeviceWindow(int device, const DeviceSnapshot& snapshot)
{
    snapshots_[device] = snapshot;
}

void RecordingUi::refreshDeviceWindow(int device, const DeviceSnapshot& snapshot)
{
    refreshed_.push_back(device);
    // A refresh also replaces the stored snapshot, so snapshot() gives whichever came last, the
    // open or the refresh.
    snapshots_[device] = snapshot;
}

void RecordingUi::flashPollIndicator(int device, uint32_t colour, int ms)
{
    flashes_.push_back({device, colour, ms});
}

void RecordingUi::showEventLabel(int device, const std::string& text)
{
    labelsShown_.push_back(device);
    labelTexts_.push_back(text);
}

void RecordingUi::setTestButtonsEnabled(int device, bool enabled)
{
    testButtons_[device] = enabled;
}

const DeviceSnapshot* RecordingUi::snapshot(int device) const
{
    const auto found = snapshots_.find(device);
    return found == snapshots_.end() ? nullptr : &found->second;
}

std::optional<bool> RecordingUi::testButtonsEnabled(int device) const
{
    const auto found = testButtons_.find(device);
    if (found == testButtons_.end()) return std::nullopt;
    return found->second;
}

}  // namespace kestrova::test
