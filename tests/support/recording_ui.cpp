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
}

}  // namespace kestrova::test
