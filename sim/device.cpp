#include "sim/device.h"

#include "sim/base_commands.h"
#include "vxp/crypto.h"
#include "vxp/records.h"

#include <utility>

namespace kestrova::sim {

Device::Device(DeviceConfig config, std::shared_ptr<const CommandTable> commands)
    : config_(std::move(config)),
      address_(config_.address),
      commands_(std::move(commands)),
      fixedKey_(config_.fixedKey),
      state_(config_),
      firmware_(config_)
{
    auto plan = planSetup(config_);
    if (auto* p = std::get_if<SetupPlan>(&plan)) plan_ = std::move(*p);
}

void Device::reset()
{
    version_ = kPowerUpVersion;
    keys_ = {};
    lastFlag_.reset();
    lastAnswer_ = {};
    if (state_.pendingFixedKey) fixedKey_ = *state_.pendingFixedKey;
    state_.pendingFixedKey.reset();
    state_.userOptionsInEffect = state_.userOptions;
    uint8_t& address = state_.optionTable[kOptionTableAddressByte];
    if (address <= kMaxBusAddress && !addressHeldByAnother(address))
        address_ = address;
    else
        address = address_;
    state_.powerCycle();
    firmware_.powerUp();
    resetAfterReply_ = false;
}

void Device::advance(int64_t nowUs)
{
    if (firmware_.restartDue(nowUs)) reset();
}

void Device::handleEncrypted(const vxp::Frame& frame, const RefuseHook& refuse, Answer& answer)
{
    answer.reply.data = {vxp::kReplyKeyNotSet};
    if (!keys_.negotiatedKey) return;
    // The command's key: executing it (a new key exchange) may change it.
    const auto key = vxp::cipherKey(fixedKey_, *keys_.negotiatedKey);
    const auto opened = vxp::openWrapper(key, frame.addr, vxp::Direction::HostToDevice, frame.data);
    if (!opened) return;
    if (keys_.lastCount && opened->count <= *keys_.lastCount) return;  // replayed or old

    // Every authentic command the device answers uses up its COUNT, refused
    // or not: a COUNT seals one reply only (a second one would reuse the GCM
    // nonce), and a refused command replayed later is not run. Set before
    // executing, so that a key exchange inside the wrapper still forgets it.
    keys_.lastCount = opened->count;
    Reply plain;
    if (const auto reason = refuse ? refuse() : std::nullopt) {
        plain = {vxp::kReplyCannotProcess, *reason};
    } else {
        plain = commands_->execute(*this, opened->plain);
        answer.executed = true;
        answer.code = opened->plain.front();
    }
    auto sealed = vxp::sealWrapper(key, frame.addr, opened->count, vxp::Direction::DeviceToHost, plain);
    if (sealed.empty()) {
        // Only a reply longer than a wrapper holds gets here; the device
        // types keep theirs shorter.
        sealed = vxp::sealWrapper(key, frame.addr, opened->count, vxp::Direction::DeviceToHost,
                                  Reply{vxp::kReplySoftwareError});
    }
    answer.reply.data = std::move(sealed);
}

Answer Device::handle(const vxp::Frame& frame, const RefuseHook& refuse, int64_t atUs)
{
    advance(atUs);
    const uint8_t flag = frame.addr & vxp::kSequenceFlag;
    const uint8_t code = frame.data.front();

    Answer answer;
    answer.reply.addr = frame.addr;
    answer.code = code;
    if (firmware_.mode() != Firmware::Mode::Normal) {
        // Update mode: every command is numbered or does the same again,
        // so there is no retry and no remembered reply.
        auto reply = firmware_.handle(frame.data, atUs);
        if (!reply) {
            answer.silent = true;
            return answer;
        }
        answer.reply.data = std::move(*reply);
        answer.executed = true;
        answer.wire = vxp::encodeFrame(answer.reply.addr, answer.reply.data);
        return answer;
    }
    if (code == kCmdSync) {
        // Never a retry; the host's next command starts a new exchange.
        answer.reply.data = commands_->execute(*this, frame.data);
        answer.executed = true;
        answer.wire = vxp::encodeFrame(answer.reply.addr, answer.reply.data);
        lastFlag_.reset();
        return answer;
    }
    if (lastFlag_ == flag) {
        if (frame.data != lastData_) ++staleRetries_;
        Answer cached = lastAnswer_;
        cached.executed = false;
        cached.retry = true;
        return cached;
    }

    if (code == kEncryptedMark) {
        handleEncrypted(frame, refuse, answer);
    } else if (const auto reason = refuse ? refuse() : std::nullopt) {
        answer.reply.data = {vxp::kReplyCannotProcess, *reason};
    } else {
        answer.reply.data = commands_->execute(*this, frame.data);
        answer.executed = true;
    }
    answer.wire = vxp::encodeFrame(answer.reply.addr, answer.reply.data);
    lastFlag_ = flag;
    lastAnswer_ = answer;
    lastData_ = frame.data;
    // A reset forgets the exchange too: its reply has been made, and the
    // host starts again with SYNC.
    if (resetAfterReply_) reset();
    // UPDATE_REQUEST may have entered update mode: its idle time starts.
    firmware_.noteFrame(atUs);
    return answer;
}

}  // namespace kestrova::sim
