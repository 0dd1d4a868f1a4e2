#include "download/transfer.h"

#include "vxp/frame.h"
#include "vxp/records.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace kestrova::download {

namespace {

using vxp::kReplyCannotProcess;
using vxp::kReplyOk;
using vxp::kReplyParameterOutOfRange;
using vxp::kReplyWrongParameterCount;
// In update mode the device ignores the flag but, as always, answers with the
// ADDR byte of the frame. The blocks and the header go with flag 0; the
// status check goes with the flag set and the reset again without, so that a
// late answer to the one cannot pass for the other's.
constexpr uint8_t kUpdateModeFlag = 0x00;
constexpr uint8_t kStatusFlag = vxp::kSequenceFlag;
// The block reply: F0, the block number the frame carried, the next block
// the device expects.
constexpr std::size_t kBlockReplyLength = 9;
// A block frame besides the block's bytes: SOF, ADDR, LEN, code, number (4)
// and CRC (2), before stuffing.
constexpr std::size_t kBlockFrameOverhead = 10;
// The longest a read waits, so a stop request is seen within this time.
constexpr int kReadSliceMs = 50;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get32(const std::vector<uint8_t>& b, std::size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

bool isOk(const std::vector<uint8_t>& reply)
{
    return reply.size() == 1 && reply[0] == kReplyOk;
}

// The replies of the single commands are a code, or F5 and a reason. Any
// other frame is a late block reply and not an answer to them.
bool isCommandReply(const std::vector<uint8_t>& reply)
{
    return reply.size() == 1 || reply.size() == 2;
}

enum class Outcome { Reply, NoReply, Stopped, PortError };

struct Answer {
    Outcome outcome = Outcome::NoReply;
    std::vector<uint8_t> reply;
};

class Transfer {
public:
    Transfer(vxp::Transport& line, const vxp::Clock& clock, const Timing& timing,
             const TransferJob& job, TransferProgress& progress, const std::atomic<bool>& stop)
        : line_(line), clock_(clock), timing_(timing), job_(job), progress_(progress),
          stop_(stop)
    {
    }

    int32_t run();

private:
    using Accept = std::function<bool(const std::vector<uint8_t>&)>;

    int32_t inUpdateMode();
    int32_t sendBlocks(uint8_t code, std::span<const uint8_t> part,
                       void (TransferProgress::*acknowledged)(uint32_t));
    int32_t startLoader();
    int32_t resetDevice();

    // Sends a single command up to `attempts` times, each time waiting the
    // frame's line time plus `waitMs` for a reply.
    Answer command(std::span<const uint8_t> data, uint8_t flag, int waitMs);
    // Sends one frame and waits `waitMs` for a reply that `accept` takes.
    Answer sendAndWait(const std::vector<uint8_t>& wire, int waitMs, const Accept& accept);
    // Reads for at most `waitMs` and hands each frame from the device to
    // `onReply`; false on a port error.
    template <typename OnReply>
    bool receive(int64_t waitMs, OnReply&& onReply);

    std::vector<uint8_t> frame(std::span<const uint8_t> data, uint8_t flag);
    int lineTimeMs(std::size_t bytes) const
    {
        const uint64_t baud = std::max<uint32_t>(job_.baud, 1);
        return int((uint64_t(bytes) * 10 * 1000 + baud - 1) / baud);
    }
    int32_t stopped(int32_t failure) const { return stop_ ? kTransferStopped : failure; }

    vxp::Transport& line_;
    const vxp::Clock& clock_;
    const Timing& timing_;
    const TransferJob& job_;
    TransferProgress& progress_;
    const std::atomic<bool>& stop_;

    vxp::FrameDecoder decoder_;
    std::array<uint8_t, 512> buf_{};
    uint8_t sentAddr_ = 0;  // ADDR of the last frame sent
};

int32_t Transfer::run()
{
    progress_.phase(kRamInitiate);
    Answer answer = command(std::array{vxp::kCommandSync}, vxp::kSequenceFlag, timing_.replyMarginMs);
    if (answer.outcome != Outcome::Reply || !isOk(answer.reply))
        return stopped(kSyncConnectionFail);

    // The next sequence flag after the SYNC is 0.
    progress_.phase(kRamUpdateCommand);
    std::vector<uint8_t> request{kCmdUpdateRequest};
    put32(request, job_.header.ramLength);
    request.push_back(uint8_t(job_.header.blockSize));
    request.push_back(uint8_t(job_.header.blockSize >> 8));
    answer = command(request, 0x00, timing_.replyMarginMs);
    if (answer.outcome != Outcome::Reply) return stopped(kProgCommandFail);
    if (answer.reply[0] == kReplyCannotProcess) return kDownloadNotAllowed;
    if (!isOk(answer.reply)) return kProgCommandFail;

    const int32_t result = inUpdateMode();
    // A device left in update mode would wait 5 s before it gives up on its
    // own; a RESET that got no answer ten times needs no eleventh.
    if (result != kFinished && result != kProgResetFail)
        line_.write(frame(std::array{kCmdReset}, kUpdateModeFlag));
    return result;
}

int32_t Transfer::inUpdateMode()
{
    const auto payload = job_.file.subspan(kHeaderLength, job_.header.payloadLength);
    const auto ram = payload.first(job_.header.ramLength);
    const auto image = payload.subspan(job_.header.ramLength);

    // Without a RAM part there is no loader to send or wait for.
    if (!ram.empty()) {
        progress_.phase(kRamDownloading);
        if (const int32_t r = sendBlocks(kCmdRamBlock, ram, &TransferProgress::ramAcknowledged);
            r != kFinished)
            return r;
        if (const int32_t r = startLoader(); r != kFinished) return r;
    }

    progress_.phase(kRamHeader);
    std::vector<uint8_t> header{kCmdUpdateHeader};
    header.insert(header.end(), job_.file.begin(), job_.file.begin() + kHeaderLength);
    Answer answer = command(header, kUpdateModeFlag, timing_.replyMarginMs);
    if (answer.outcome != Outcome::Reply) return stopped(kHeaderFail);
    if (answer.reply == std::vector<uint8_t>{kReplyCannotProcess, kRefuseProtected})
        return kSecurityProtectedFile;
    if (!isOk(answer.reply)) return kHeaderFail;

    progress_.phase(kRamData);
    if (const int32_t r = sendBlocks(kCmdDataBlock, image, &TransferProgress::imageAcknowledged);
        r != kFinished)
        return r;

    answer = command(std::array{kCmdUpdateStatus}, kStatusFlag, timing_.statusWaitMs);
    if (answer.outcome != Outcome::Reply) return stopped(kProgStatusFail);
    if (!isOk(answer.reply)) return kProgStatusFail;
    return resetDevice();
}

int32_t Transfer::sendBlocks(uint8_t code, std::span<const uint8_t> part,
                             void (TransferProgress::*acknowledged)(uint32_t))
{
    const std::size_t size = job_.header.blockSize;
    const auto total = uint32_t((part.size() + size - 1) / size);

    // Frames sent whose reply has not come, oldest first. `round` counts the
    // times the host went back: a reply to a frame of an earlier round says
    // what the device had when that frame came, which the host has already
    // acted on.
    struct Sent {
        uint32_t block;
        uint32_t round;
        std::size_t bytes;
    };
    std::deque<Sent> onLine;
    std::size_t onLineBytes = 0;
    std::size_t longest = size + kBlockFrameOverhead;
    uint32_t acked = 0;  // the next block the device expects
    uint32_t next = 0;   // the next block to send
    uint32_t round = 0;
    int timeouts = 0;
    int64_t since = clock_();  // the last progress or time-out
    bool refused = false;

    const auto onReply = [&](const std::vector<uint8_t>& reply) {
        if (reply.size() == 1 && (reply[0] == kReplyWrongParameterCount || reply[0] == kReplyParameterOutOfRange)) {
            refused = true;  // the two sides disagree about the file
            return;
        }
        if (reply.size() != kBlockReplyLength || reply[0] != kReplyOk) return;
        const uint32_t block = get32(reply, 1);
        const uint32_t expected = get32(reply, 5);
        if (block >= total || expected > total) return;

        // Replies come in the order the frames went; frames before this one
        // that got none were lost.
        bool current = false;
        const auto it = std::find_if(onLine.begin(), onLine.end(),
                                     [&](const Sent& s) { return s.block == block; });
        if (it != onLine.end()) {
            current = it->round == round;
            for (auto p = onLine.begin(); p != it + 1; ++p) onLineBytes -= p->bytes;
            onLine.erase(onLine.begin(), it + 1);
        }
        if (expected > acked) {
            acked = expected;
            next = std::max(next, acked);
            since = clock_();
            timeouts = 0;
            (progress_.*acknowledged)(acked);
        }
        // A block past the expected one means one before it was lost: go
        // back once; the replies of the frames already on their way say the
        // same and belong to the earlier round.
        if (current && block > expected && expected == acked) {
            next = acked;
            ++round;
        }
    };

    line_.flushInput();
    decoder_.reset();
    while (acked < total) {
        if (stop_) return kTransferStopped;
        while (next < total && next - acked < kWindowBlocks) {
            const std::size_t from = std::size_t(next) * size;
            std::vector<uint8_t> data{code};
            put32(data, next);
            const auto bytes = part.subspan(from, std::min(size, part.size() - from));
            data.insert(data.end(), bytes.begin(), bytes.end());
            const auto wire = frame(data, kUpdateModeFlag);
            if (!line_.write(wire)) return stopped(kDataTransferFail);
            onLine.push_back({next, round, wire.size()});
            onLineBytes += wire.size();
            longest = std::max(longest, wire.size());
            ++next;
        }
        // Time for the frames on the line and one block more, then the
        // margin for the device's answer.
        const int64_t deadline = since + lineTimeMs(onLineBytes + longest) + timing_.replyMarginMs;
        const int64_t now = clock_();
        if (now >= deadline) {
            if (++timeouts >= timing_.attempts) return kDataTransferFail;
            // Whatever was on the line has arrived or was lost by now.
            onLine.clear();
            onLineBytes = 0;
            next = acked;
            ++round;
            since = now;
            continue;
        }
        if (!receive(deadline - now, onReply)) return stopped(kDataTransferFail);
        if (refused) return kDataTransferFail;
    }
    return kFinished;
}

int32_t Transfer::startLoader()
{
    // The loader takes a moment to start: SYNC every so often until it
    // answers, for a limited time.
    const auto sync = frame(std::array{vxp::kCommandSync}, vxp::kSequenceFlag);
    const int64_t end = clock_() + timing_.loaderSyncForMs;
    for (int64_t now = clock_(); now < end; now = clock_()) {
        const auto wait = int(std::min<int64_t>(timing_.loaderSyncEveryMs, end - now));
        const Answer answer = sendAndWait(sync, wait, isOk);
        if (answer.outcome == Outcome::Reply) return kFinished;
        if (answer.outcome != Outcome::NoReply) break;
    }
    return stopped(kSyncConnectionFail);
}

int32_t Transfer::resetDevice()
{
    // One F0 is enough; a repeat that reaches the restarted device only
    // resets it once more.
    const auto reset = frame(std::array{kCmdReset}, kUpdateModeFlag);
    for (int attempt = 0; attempt < timing_.resetAttempts; ++attempt) {
        const Answer answer = sendAndWait(reset, timing_.resetEveryMs, isOk);
        if (answer.outcome == Outcome::Reply) return kFinished;
        if (answer.outcome != Outcome::NoReply) break;
    }
    return stopped(kProgResetFail);
}

Answer Transfer::command(std::span<const uint8_t> data, uint8_t flag, int waitMs)
{
    const auto wire = frame(data, flag);
    Answer answer;
    for (int attempt = 0; attempt < std::max(1, timing_.attempts); ++attempt) {
        answer = sendAndWait(wire, lineTimeMs(wire.size()) + waitMs, isCommandReply);
        if (answer.outcome != Outcome::NoReply) break;
    }
    return answer;
}

Answer Transfer::sendAndWait(const std::vector<uint8_t>& wire, int waitMs, const Accept& accept)
{
    line_.flushInput();
    decoder_.reset();
    if (!line_.write(wire)) return {Outcome::PortError, {}};
    const int64_t deadline = clock_() + waitMs;
    std::optional<std::vector<uint8_t>> reply;
    for (int64_t now = clock_(); now < deadline && !reply; now = clock_()) {
        if (stop_) return {Outcome::Stopped, {}};
        const bool ok = receive(deadline - now, [&](const std::vector<uint8_t>& r) {
            if (!reply && accept(r)) reply = r;
        });
        if (!ok) return {Outcome::PortError, {}};
    }
    if (reply) return {Outcome::Reply, std::move(*reply)};
    return {stop_ ? Outcome::Stopped : Outcome::NoReply, {}};
}

template <typename OnReply>
bool Transfer::receive(int64_t waitMs, OnReply&& onReply)
{
    const int n = line_.read(buf_.data(), buf_.size(), int(std::clamp<int64_t>(waitMs, 0, kReadSliceMs)));
    if (n < 0) return false;
    const int64_t at = clock_();
    for (int i = 0; i < n; ++i) {
        const auto f = decoder_.feed(buf_[std::size_t(i)], at);
        if (!f) continue;
        // The device answers with the frame's ADDR byte, flag included.
        if (f->addr == sentAddr_) onReply(f->data);
    }
    return true;
}

std::vector<uint8_t> Transfer::frame(std::span<const uint8_t> data, uint8_t flag)
{
    sentAddr_ = uint8_t(job_.address | flag);
    return vxp::encodeFrame(sentAddr_, data);
}

}  // namespace

int32_t runTransfer(vxp::Transport& line, const vxp::Clock& clock, const Timing& timing,
                    const TransferJob& job, TransferProgress& progress,
                    const std::atomic<bool>& stop)
{
    return Transfer(line, clock, timing, job, progress, stop).run();
}

}  // namespace kestrova::download
