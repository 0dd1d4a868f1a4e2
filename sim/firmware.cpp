#include "sim/firmware.h"

#include "download/library.h"
#include "sim/base_commands.h"
#include "sim/command_helpers.h"

#include <algorithm>

namespace kestrova::sim {

using namespace detail;
namespace dl = download;

// One part of the payload as blocks arrive: its length, the bytes written
// so far and the number of the block expected next.
struct Firmware::Part {
    uint32_t length;
    std::vector<uint8_t>& bytes;
    uint32_t& next;
    uint32_t& written;
};

namespace {

uint32_t blocksOf(uint32_t length, uint16_t blockSize)
{
    return blockSize == 0 ? 0 : uint32_t((uint64_t(length) + blockSize - 1) / blockSize);
}

// UPDATE_REQUEST's parameters: the RAM part's length (4) and the block
// size (2). Nothing when they are right, else the reply.
std::optional<Reply> requestProblem(std::span<const uint8_t> params)
{
    if (params.size() != 6) return wrongCount();
    const uint16_t blockSize = le16(params, 4);
    if (blockSize < dl::kMinBlockSize || blockSize > dl::kMaxBlockSize || le32(params, 0) >= dl::kMaxPayloadLength)
        return outOfRange();
    return std::nullopt;
}

// The model code the console reads from the device when it sets it up, which
// an update file's unit type must equal.
uint8_t modelCode(const DeviceConfig& config)
{
    switch (config.type) {
    case DeviceType::Lumera:
    case DeviceType::KordPayout: return 16;
    case DeviceType::Coriva: return 32;
    case DeviceType::Arvenis: return 39;
    case DeviceType::Pellis:
        return config.unitByte == 34 || config.unitByte == 38 || config.unitByte == 41 ? config.unitByte
                                                                                      : 0;
    case DeviceType::Validator:
    case DeviceType::Kord: break;
    }
    return config.unitByte;
}

}  // namespace

Firmware::Firmware(const DeviceConfig& config)
    : unitType_(modelCode(config)),
      downloads_(config.downloads),
      protectedFiles_(config.protectedFiles),
      restartUs_(int64_t(config.restartMs) * 1000),
      firmwareText_(config.firmware),
      datasetText_(config.dataset.value_or(""))
{
}

uint32_t Firmware::ramBlocks() const { return blocksOf(ramLength_, blockSize_); }

uint32_t Firmware::imageBlocks() const { return headerBytes_ ? header_.imageBlockCount() : 0; }

void Firmware::start(std::span<const uint8_t> params)
{
    mode_ = Mode::Update;
    ramLength_ = le32(params, 0);
    blockSize_ = le16(params, 4);
    ram_.clear();
    nextRam_ = 0;
    // Without a RAM part the resident loader takes the header at once.
    loaderRuns_ = ramLength_ == 0;
    loaderReadyUs_ = 0;
    dropHeader();
    counts_ = {};
}

Reply Firmware::request(std::span<const uint8_t> params, bool busy)
{
    // The parameters first, then whether a download may run now.
    if (auto problem = requestProblem(params)) return std::move(*problem);
    if (!downloads_) return refused(dl::kRefuseDisabled);
    if (busy) return refused(dl::kRefuseBusy);
    start(params);
    return ok();
}

void Firmware::noteFrame(int64_t atUs)
{
    if (mode_ == Mode::Update) lastFrameUs_ = atUs;
}

std::optional<Reply> Firmware::handle(std::span<const uint8_t> data, int64_t atUs)
{
    if (mode_ != Mode::Update) return std::nullopt;  // restarting
    noteFrame(atUs);
    if (atUs < loaderReadyUs_) return std::nullopt;  // the loader is starting
    return dispatch(data, atUs);
}

std::optional<Reply> Firmware::dispatch(std::span<const uint8_t> data, int64_t atUs)
{
    const uint8_t code = data.front();
    const auto params = data.subspan(1);
    // The boot code knows the request, the RAM blocks, RESET and SYNC; the
    // loader adds the header, the image blocks and the status check.
    const bool loaderCommand = code == dl::kCmdUpdateHeader || code == dl::kCmdDataBlock ||
                               code == dl::kCmdUpdateStatus;
    if (loaderCommand && !loaderRuns_) return Reply{vxp::kReplyUnknownCommand};
    switch (code) {
    case dl::kCmdUpdateRequest:
        // Answered F0 again, and the download starts over.
        if (auto problem = requestProblem(params)) return problem;
        start(params);
        return ok();
    case dl::kCmdRamBlock: {
        const Reply reply = block({ramLength_, ram_, nextRam_, counts_.ramWritten}, params);
        if (!loaderRuns_ && nextRam_ == ramBlocks()) {
            loaderRuns_ = true;
            loaderReadyUs_ = atUs + kLoaderStartUs;
        }
        return reply;
    }
    case dl::kCmdUpdateHeader:
        return header(params);
    case dl::kCmdDataBlock: {
        const uint32_t imageLength = headerBytes_ ? header_.imageLength() : 0;
        const bool complete = imageBlocks() > 0 && nextImage_ == imageBlocks();
        const Reply reply = block({imageLength, image_, nextImage_, counts_.imageWritten}, params);
        if (!complete && imageBlocks() > 0 && nextImage_ == imageBlocks()) received_ = image_;
        return reply;
    }
    case dl::kCmdUpdateStatus:
        if (!params.empty()) return wrongCount();
        return checkStatus();
    case dl::kCmdReset:
        if (!params.empty()) return wrongCount();
        mode_ = Mode::Restarting;
        restartUntilUs_ = atUs + restartUs_;
        adopt_ = status_ == StatusCheck::Passed;
        return ok();
    case kCmdSync:
        if (!params.empty()) return wrongCount();
        return ok();
    default:
        return Reply{vxp::kReplyUnknownCommand};
    }
}

// The block reply: F0, the block's number and the number expected next.
// Only the expected block is written.
Reply Firmware::block(Part part, std::span<const uint8_t> params)
{
    if (params.size() < 4) return wrongCount();
    const uint32_t number = le32(params, 0);
    if (number >= blocksOf(part.length, blockSize_)) return outOfRange();
    const std::size_t at = std::size_t(number) * blockSize_;
    const std::size_t size = std::min<std::size_t>(blockSize_, part.length - at);
    const auto bytes = params.subspan(4);
    if (bytes.size() != size) return wrongCount();
    if (number == part.next) {
        part.bytes.insert(part.bytes.end(), bytes.begin(), bytes.end());
        ++part.next;
        ++part.written;
    } else if (number < part.next) {
        ++counts_.repeats;
    } else {
        ++counts_.outOfOrder;
    }
    Reply reply = ok();
    putLe(reply, number, 4);
    putLe(reply, part.next, 4);
    return reply;
}

void Firmware::dropHeader()
{
    headerBytes_.reset();
    header_ = {};
    image_.clear();
    nextImage_ = 0;
    status_ = StatusCheck::NotChecked;
}

Reply Firmware::header(std::span<const uint8_t> params)
{
    if (params.size() != dl::kHeaderLength) return wrongCount();
    // The same header again keeps the blocks received; any other drops them.
    if (headerBytes_ && std::equal(params.begin(), params.end(), headerBytes_->begin())) return ok();
    dropHeader();
    const auto read = dl::readUpdateHeader(params);
    // A header the device cannot read, or one that disagrees with the
    // request about the RAM part or the block size.
    if (read.result != dl::ReadResult::Ok || read.header->ramLength != ramLength_ ||
        read.header->blockSize != blockSize_)
        return outOfRange();
    const dl::UpdateHeader& h = *read.header;
    if (h.unitType != unitType_) return refused(dl::kRefuseWrongUnit);
    if (h.isProtected && !protectedFiles_) return refused(dl::kRefuseProtected);
    if (h.imageLength() > kImageCapacity) return refused(dl::kRefuseTooLarge);
    headerBytes_.emplace();
    std::copy(params.begin(), params.end(), headerBytes_->begin());
    header_ = h;
    return ok();
}

// Every image block in, and the digest over header bytes 0 to 63, the RAM
// part and the image as received equal to the header's: checked exactly as
// a file is read.
Reply Firmware::checkStatus()
{
    if (!headerBytes_ || nextImage_ < imageBlocks()) return refused(dl::kRefuseMissingBlocks);
    std::vector<uint8_t> file(headerBytes_->begin(), headerBytes_->end());
    file.insert(file.end(), ram_.begin(), ram_.end());
    file.insert(file.end(), image_.begin(), image_.end());
    const auto result = dl::readUpdateFile(file).result;
    const bool passed = result == dl::ReadResult::Ok || result == dl::ReadResult::Protected;
    status_ = passed ? StatusCheck::Passed : StatusCheck::Failed;
    return passed ? ok() : Reply{vxp::kReplyFail};
}

bool Firmware::restartDue(int64_t nowUs)
{
    if (mode_ == Mode::Update && nowUs >= lastFrameUs_ + kUpdateIdleUs) {
        // Given up waiting: restart with the image it had.
        mode_ = Mode::Restarting;
        restartUntilUs_ = lastFrameUs_ + kUpdateIdleUs + restartUs_;
        adopt_ = false;
    }
    return mode_ == Mode::Restarting && nowUs >= restartUntilUs_;
}

std::optional<int64_t> Firmware::nextDeadlineUs() const
{
    switch (mode_) {
    case Mode::Update: return lastFrameUs_ + kUpdateIdleUs;
    case Mode::Restarting: return restartUntilUs_;
    case Mode::Normal: break;
    }
    return std::nullopt;
}

void Firmware::powerUp()
{
    if (mode_ == Mode::Restarting && adopt_) {
        running_ = std::move(image_);
        firmwareText_ = header_.firmware;
        datasetText_ = header_.dataset;
    }
    mode_ = Mode::Normal;
    adopt_ = false;
    // What was received is dropped; the header, the counts and the last
    // status stay for the control channel until the next request.
    ram_ = {};
    image_ = {};
    loaderRuns_ = false;
    loaderReadyUs_ = 0;
}

}  // namespace kestrova::sim
