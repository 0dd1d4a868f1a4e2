// The device side of a firmware download, frame by frame on one device with
// a manual clock: update mode, the RAM phase and its loader, the header's
// checks, the blocks, the status check, the restart and the time-out.
#include "sim/base_commands.h"
#include "sim/device.h"
#include "tests/sim/update_rig.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::sim::test {
namespace {

namespace dl = download;

// Drives one device through a firmware download frame by frame, with a clock the test moves
// itself, so every time-based step can be hit to the microsecond. DeviceRig owns the device and
// the current time: frame() hands a frame to Device::handle at nowUs, wait() moves the time on and
// lets the device act on its deadlines, and enter, sendRam, sendImage and prepare play the steps
// that succeed while asserting each reply. A download follows a fixed order: the request into
// update mode, the RAM blocks, a pause while the loader starts (only when there is a RAM part),
// the header, the image blocks, the status check, and finally RESET and the restart time. Update,
// from the rig header, builds the request, blocks and header for a FileSpec, and tables of cases
// check how the device answers when a step is wrong or out of order.
constexpr int64_t kMs = 1000;
constexpr uint8_t kPoll = 0x07;

// A Coriva on port 30 at address 16, the device most of these tests use.
DeviceConfig coriva() { return defaultDevice(DeviceType::Coriva, 30, 16); }

// F0 and a text padded with NULs to `width`.
Bytes textReply(const std::string& text, std::size_t width)
{
    Bytes r{0xF0};
    // Texts longer than width are cut to width, and shorter ones are padded with zero bytes.
    for (std::size_t i = 0; i < width; ++i) r.push_back(i < text.size() ? uint8_t(text[i]) : 0);
    return r;
}

// One device and the time its frames arrive at.
class DeviceRig {
public:
    // The command set is chosen by the device type, so each type answers with its own commands.
    explicit DeviceRig(DeviceConfig config = coriva()) : device(config, commandsFor(config.type)) {}

    // A frame arriving now; in update mode the host sends flag 0.
    Answer frame(const Bytes& data, uint8_t flag = 0)
    {
        // Each frame is addressed to this device, with the flag bit ORed into its address, and is
        // handled at the rig's current time.
        return device.handle({uint8_t(device.address() | flag), data}, {}, nowUs);
    }
    Bytes reply(const Bytes& data, uint8_t flag = 0)
    {
        const Answer a = frame(data, flag);
        // A silent answer counts as a failure here; use silent() where no reply is expected.
        EXPECT_FALSE(a.silent) << "no reply to " << int(data.front());
        return a.reply.data;
    }
    bool silent(const Bytes& data) { return frame(data).silent; }
    // Time passes without a frame.
    void wait(int64_t us)
    {
        // The time moves first, so advance() sees the new time and can act on any deadline that
        // has passed, such as the end of a restart or the idle time-out.
        nowUs += us;
        device.advance(nowUs);
    }

    // The steps of a download that go right.
    void enter(const Update& u) { ASSERT_EQ(reply(u.request()), Bytes{0xF0}); }
    void sendRam(const Update& u)
    {
        // Each RAM block's reply names the block and the next one expected (k, k+1); after the
        // last block the rig waits out the loader start so that the next command is answered.
        for (uint32_t k = 0; k < u.ramBlocks(); ++k) ASSERT_EQ(reply(u.ramBlock(k)), blockReply(k, k + 1));
        if (u.ramBlocks() > 0) wait(kLoaderStartUs);
    }
    void sendImage(const Update& u, uint32_t from = 0)
    {
        // from lets a test resume after blocks it sent itself.
        for (uint32_t k = from; k < u.imageBlocks(); ++k) ASSERT_EQ(reply(u.imageBlock(k)), blockReply(k, k + 1));
    }
    // Update mode, the RAM part and the header.
    void prepare(const Update& u)
    {
        // Afterwards the device is in update mode with the header accepted, ready for image block
        // 0.
        enter(u);
        sendRam(u);
        ASSERT_EQ(reply(u.headerCommand()), Bytes{0xF0});
    }
    Firmware::Mode mode() const { return device.firmware().mode(); }

    Device device;
    int64_t nowUs = 1'000'000;
};

// The shape of a download: the lengths of the RAM part and the image in bytes, and the block size;
// name labels the instance.
struct WholeCase {
    const char* name;
    uint32_t ramLength;
    uint32_t imageLength;
    uint16_t blockSize;
};

// Lets gtest print a case by its name in test names and failure messages.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeDownload : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeDownload, RunsTheNewImageAndTextsAfterTheRestart)
{
    const WholeCase& c = GetParam();
    // 32 is the unit type the Coriva takes; the header tests show that 24 is refused.
    const Update u({32, c.ramLength, c.imageLength, c.blockSize});
    DeviceRig rig;
    // A version and a key are set before the download so the test can check that the restart
    // returns both to their power-up state.
    rig.device.setProtocolVersion(6);
    rig.device.keys().negotiatedKey = 42;

    rig.enter(u);
    EXPECT_EQ(rig.mode(), Firmware::Mode::Update);
    for (uint32_t k = 0; k < u.ramBlocks(); ++k) ASSERT_EQ(rig.reply(u.ramBlock(k)), blockReply(k, k + 1));
    if (c.ramLength > 0) {
        // The loader starts: silent for a moment, then it answers SYNC.
        EXPECT_TRUE(rig.silent({kCmdSync}));
        rig.wait(kLoaderStartUs - 1);
        EXPECT_TRUE(rig.silent({kCmdSync}));
        rig.wait(1);
    }
    // SYNC with the 0x80 flag is answered F0 both once the loader is up and when there is no RAM
    // part at all.
    EXPECT_EQ(rig.reply({kCmdSync}, 0x80), Bytes{0xF0});
    EXPECT_EQ(rig.reply(u.headerCommand()), Bytes{0xF0});
    rig.sendImage(u);
    EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
    // The texts change only with the restart.
    EXPECT_EQ(rig.device.firmware().firmwareText(), "CORV00610SIM");

    EXPECT_EQ(rig.reply({dl::kCmdReset}), Bytes{0xF0});
    EXPECT_EQ(rig.mode(), Firmware::Mode::Restarting);
    // At 499 ms of the 500 ms restart time the device still answers nothing, whether to SYNC or to
    // a text request.
    rig.wait(499 * kMs);
    EXPECT_TRUE(rig.silent({kCmdSync}));
    EXPECT_TRUE(rig.silent({0x20}));
    // nowUs is moved without calling advance(), so the device must notice the end of the restart
    // from the arriving frame's own time.
    rig.nowUs += kMs;  // the restart time (500 ms) is over when the next frame arrives
    EXPECT_EQ(rig.reply({0x20}), textReply("CORV00700NEW", 16));
    EXPECT_EQ(rig.mode(), Firmware::Mode::Normal);
    EXPECT_EQ(rig.reply({0x21}, 0x80), textReply("EUR01700", 8));
    // Power-up state.
    EXPECT_EQ(rig.device.protocolVersion(), kPowerUpVersion);
    EXPECT_FALSE(rig.device.keys().negotiatedKey);

    // After the restart the running image is the one that was sent, every block was written
    // exactly once with no repeats or out-of-order blocks, and the status stays Passed.
    const Firmware& f = rig.device.firmware();
    EXPECT_EQ(f.runningImage(), u.image);
    ASSERT_TRUE(f.receivedImage());
    EXPECT_EQ(*f.receivedImage(), u.image);
    EXPECT_EQ(f.counts().ramWritten, u.ramBlocks());
    EXPECT_EQ(f.counts().imageWritten, u.imageBlocks());
    EXPECT_EQ(f.counts().repeats + f.counts().outOfOrder, 0u);
    EXPECT_EQ(f.status(), StatusCheck::Passed);
}

// The cases are: no RAM part, lengths that leave short last blocks (40 and 250 in blocks of 16),
// exactly one block each, and the largest block size, 240.
INSTANTIATE_TEST_SUITE_P(
    Files, WholeDownload,
    ::testing::Values(WholeCase{"NoRamPart", 0, 100, 16}, WholeCase{"RamPartAndShortLastBlocks", 40, 250, 16},
                      WholeCase{"OneBlockEach", 16, 16, 16}, WholeCase{"BlocksOf240", 500, 1000, 240}),
    [](const ::testing::TestParamInfo<WholeCase>& p) { return std::string(p.param.name); });

TEST(DeviceDownload, EveryDeviceTypeTakesAFileForItsUnitType)
{
    for (const auto& type : deviceTypes()) {
        // Every type's config name must map to a unit type code, and a file carrying that code
        // must be taken, with its firmware text 'NEW' answered after the restart.
        const auto code = dl::unitTypeCode(type.configName);
        ASSERT_TRUE(code) << type.configName;
        const Update u({*code, 0, 20, 16, false, "NEW", "D1"});
        DeviceRig rig(defaultDevice(type.type, 1, 0));
        rig.prepare(u);
        rig.sendImage(u);
        EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0}) << type.configName;
        EXPECT_EQ(rig.reply({dl::kCmdReset}), Bytes{0xF0});
        // The default restart time of 500 ms applies to every type here, so waiting that long
        // brings each one back to normal mode.
        rig.wait(500 * kMs);
        EXPECT_EQ(rig.mode(), Firmware::Mode::Normal) << type.configName;
        EXPECT_EQ(rig.reply({0x20}), textReply("NEW", 16)) << type.configName;
    }
}

// The file's unit type is the model code the console reads from the device:
// for a validator, a KORD unit and a Pellis that follows its unit byte.
TEST(DeviceDownload, TheUnitTypeFollowsTheUnitByteWhereTheConsoleReadsIt)
{
    // accepted and refused are the unit types of two files offered to a device with the given unit
    // byte: the first must be taken and the second refused as a wrong unit.
    struct Case {
        DeviceType type;
        uint8_t unitByte;
        uint8_t accepted;
        uint8_t refused;
    };
    // Where the type follows its unit byte, the byte itself is the accepted code; for Lumera,
    // KordPayout and Arvenis the unit byte's value is refused and a different code is accepted,
    // and a Pellis with byte 35 refuses 35 and takes 0.
    const Case cases[] = {
        {DeviceType::Pellis, 38, 38, 34},    {DeviceType::Pellis, 35, 0, 35},
        {DeviceType::Validator, 5, 5, 0},    {DeviceType::Kord, 21, 21, 13},
        {DeviceType::Lumera, 99, 16, 99},    {DeviceType::KordPayout, 14, 16, 14},
        {DeviceType::Arvenis, 9, 39, 9},
    };
    for (const Case& c : cases) {
        DeviceConfig config = defaultDevice(c.type, 1, 0);
        config.unitByte = c.unitByte;
        // Each file goes to a fresh rig, so the refused case never sees state left by the accepted
        // one.
        for (const auto& [unit, reply] : {std::pair{c.accepted, Bytes{0xF0}},
                                          std::pair{c.refused, Bytes{0xF5, dl::kRefuseWrongUnit}}}) {
            DeviceRig rig(config);
            const Update u({unit, 0, 20, 16, false, "NEW", "D1"});
            rig.enter(u);
            EXPECT_EQ(rig.reply(u.headerCommand()), reply)
                << int(c.type) << " unit byte " << int(c.unitByte) << " file " << int(unit);
        }
    }
}

// configure edits the device config before the device is built, and prepare edits its live state
// afterwards, for example to make the device busy.
struct RequestCase {
    const char* name;
    std::function<void(DeviceConfig&)> configure;
    std::function<void(DeviceState&)> prepare;
    Bytes command;
    Bytes reply;
};

// UPDATE_REQUEST carries the length of the RAM part in 4 little-endian bytes, then the block size
// in 2.
Bytes request(uint32_t ram, uint16_t blockSize)
{
    Bytes c{dl::kCmdUpdateRequest};
    appendLe(c, ram, 4);
    appendLe(c, blockSize, 2);
    return c;
}

TEST(DeviceDownload, RequestEntersUpdateModeOrSaysWhyNot)
{
    const auto none = [](auto&) {};
    // The RAM part must be below kMaxPayloadLength and blocks must be between 16 and 240 bytes.
    // Parameter checks come before the refusals, so a block size of 1000 gets F4 even with
    // downloads disabled.
    const RequestCase cases[] = {
        {"taken", none, none, request(0, 240), {0xF0}},
        {"smallest blocks, largest RAM part", none, none, request(dl::kMaxPayloadLength - 1, 16), {0xF0}},
        {"downloads disabled", [](DeviceConfig& c) { c.downloads = false; }, none, request(0, 240),
         {0xF5, dl::kRefuseDisabled}},
        {"paying out", none, [](DeviceState& s) { s.operation.emplace(); }, request(0, 240),
         {0xF5, dl::kRefuseBusy}},
        {"a note on its way in", none, [](DeviceState& s) { s.note.emplace(); }, request(0, 240),
         {0xF5, dl::kRefuseBusy}},
        {"blocks below 16", none, none, request(0, 15), {0xF4}},
        {"blocks above 240", none, none, request(0, 241), {0xF4}},
        {"a RAM part of 16 MiB", none, none, request(dl::kMaxPayloadLength, 240), {0xF4}},
        {"the parameters before the refusals", [](DeviceConfig& c) { c.downloads = false; }, none,
         request(0, 1000), {0xF4}},
        {"a byte short", none, none, Bytes{dl::kCmdUpdateRequest, 0, 0, 0, 0, 240}, {0xF3}},
    };
    for (const auto& c : cases) {
        DeviceConfig config = coriva();
        c.configure(config);
        DeviceRig rig(config);
        c.prepare(rig.device.state());
        EXPECT_EQ(rig.reply(c.command), c.reply) << c.name;
        const bool entered = c.reply == Bytes{0xF0};
        EXPECT_EQ(rig.mode(), entered ? Firmware::Mode::Update : Firmware::Mode::Normal) << c.name;
        // Refused, the device goes on as before.
        if (!entered) {
            EXPECT_EQ(rig.reply({kCmdSync}, 0x80), Bytes{0xF0}) << c.name;
        }
    }
}

TEST(DeviceDownload, UpdateModeAnswersOnlyItsCommandsAndIgnoresTheFlag)
{
    const Update u({32, 0, 40, 16});
    DeviceRig rig;
    rig.prepare(u);
    // In update mode, polls, text requests and encrypted frames are all answered as unknown
    // commands, and SYNC with a payload byte is answered as a frame of the wrong length.
    EXPECT_EQ(rig.reply({kPoll}), Bytes{0xF2});
    EXPECT_EQ(rig.reply({0x20}), Bytes{0xF2});
    EXPECT_EQ(rig.reply({kEncryptedMark, 1, 0, 0, 0, 0x55}), Bytes{0xF2});
    EXPECT_EQ(rig.reply({kCmdSync, 0}), Bytes{0xF3});
    // The same flag twice is no retry: each block frame is answered for
    // itself, never from a remembered reply.
    EXPECT_EQ(rig.reply(u.imageBlock(0), 0x80), blockReply(0, 1));
    EXPECT_EQ(rig.reply(u.imageBlock(1), 0x80), blockReply(1, 2));
    EXPECT_EQ(rig.reply(u.imageBlock(1), 0x80), blockReply(1, 2));
    // The second copy of block 1 is counted as a repeat by the firmware, while the device's own
    // stale-retry counter stays at 0.
    EXPECT_EQ(rig.device.firmware().counts().repeats, 1u);
    EXPECT_EQ(rig.device.staleRetries(), 0u);
}

struct HeaderCase {
    const char* name;
    std::function<void(DeviceConfig&)> configure;
    FileSpec spec;
    std::function<void(Bytes&)> damage;  // of the UPDATE_HEADER command
    Bytes reply;
};

void put32(Bytes& b, std::size_t at, uint32_t v)
{
    // Writes v little-endian over 4 bytes that already exist at at; the caller must leave room for
    // them.
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(DeviceDownload, HeaderIsCheckedAgainstTheDevice)
{
    const auto asIs = [](auto&) {};
    const FileSpec plain{32, 40, 100, 16};
    // lumera changes only the unit type, to 24, which the Coriva refuses, and locked marks the
    // file as protected.
    FileSpec lumera = plain;
    lumera.unitType = 24;
    FileSpec locked = plain;
    locked.isProtected = true;
    // Offsets in the command: the code, then the header.
    const HeaderCase cases[] = {
        {"accepted", asIs, plain, asIs, {0xF0}},
        {"for another unit type", asIs, lumera, asIs, {0xF5, dl::kRefuseWrongUnit}},
        {"protected", asIs, locked, asIs, {0xF5, dl::kRefuseProtected}},
        {"protected, taken where configured", [](DeviceConfig& c) { c.protectedFiles = true; }, locked, asIs,
         {0xF0}},
        {"an image too large to store", asIs, plain,
         [](Bytes& c) { put32(c, 1 + 12, 40 + kImageCapacity + 1); }, {0xF5, dl::kRefuseTooLarge}},
        {"the largest image it stores", asIs, plain, [](Bytes& c) { put32(c, 1 + 12, 40 + kImageCapacity); },
         {0xF0}},
        {"not a header", asIs, plain, [](Bytes& c) { c[1] = 'X'; }, {0xF4}},
        {"a reserved byte set", asIs, plain, [](Bytes& c) { c[1 + 20] = 1; }, {0xF4}},
        {"blocks other than requested", asIs, plain, [](Bytes& c) { c[1 + 10] = 32; }, {0xF4}},
        {"a RAM part other than requested", asIs, plain, [](Bytes& c) { put32(c, 1 + 16, 48); }, {0xF4}},
        {"a byte short", asIs, plain, [](Bytes& c) { c.pop_back(); }, {0xF3}},
    };
    // The header field at offset 12 is set to 40 + kImageCapacity, which is taken, while one more
    // is refused as too large. Offset 16 must match the RAM part of the request, offset 10 the
    // block size, and offset 20 must be zero.
    for (const auto& c : cases) {
        DeviceConfig config = coriva();
        c.configure(config);
        DeviceRig rig(config);
        const Update u(c.spec);
        rig.enter(u);
        rig.sendRam(u);
        Bytes command = u.headerCommand();
        c.damage(command);
        EXPECT_EQ(rig.reply(command), c.reply) << c.name;
        // Without an accepted header there are no image blocks to take.
        EXPECT_EQ(rig.reply(u.imageBlock(0)), c.reply == Bytes{0xF0} ? blockReply(0, 1) : Bytes{0xF4}) << c.name;
        // Whether or not the header is accepted, the device stays in update mode.
        EXPECT_EQ(rig.mode(), Firmware::Mode::Update) << c.name;
    }
}

TEST(DeviceDownload, LoaderCommandsWaitForTheLoader)
{
    const Update u({32, 40, 100, 16});
    DeviceRig rig;
    rig.enter(u);
    ASSERT_EQ(rig.reply(u.ramBlock(0)), blockReply(0, 1));
    // Before the last RAM block the boot code knows no header, image block
    // or status check.
    EXPECT_EQ(rig.reply(u.headerCommand()), Bytes{0xF2});
    EXPECT_EQ(rig.reply(u.imageBlock(0)), Bytes{0xF2});
    EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF2});
    ASSERT_EQ(rig.reply(u.ramBlock(1)), blockReply(1, 2));
    // The last RAM block is answered; then the loader starts and nothing,
    // not even a repeat of that block, is answered for 200 ms.
    ASSERT_EQ(rig.reply(u.ramBlock(2)), blockReply(2, 3));
    EXPECT_TRUE(rig.silent(u.ramBlock(2)));
    EXPECT_TRUE(rig.silent(u.headerCommand()));
    rig.nowUs += kLoaderStartUs;
    EXPECT_EQ(rig.reply(u.ramBlock(2)), blockReply(2, 3));  // a repeat, not written again
    EXPECT_EQ(rig.reply(u.headerCommand()), Bytes{0xF0});
    // 40 bytes in blocks of 16 make 3 RAM blocks; the only repeat is block 2, sent again after the
    // loader started.
    EXPECT_EQ(rig.device.firmware().counts().ramWritten, 3u);
    EXPECT_EQ(rig.device.firmware().counts().repeats, 1u);
}

// A block frame and what the device must answer.
struct Step {
    const char* what;
    Bytes command;
    Bytes reply;
};

TEST(DeviceDownload, BlocksAreWrittenOnlyInOrderAndTheReplySaysWhereTheDeviceStands)
{
    // RAM: 2 blocks; image: 70 bytes, 4 blocks of 16 and one of 6.
    const Update u({32, 32, 70, 16});
    DeviceRig rig;
    rig.enter(u);
    // fullLast pads the 6-byte last block to full size, past and far set the 4-byte block number
    // to one past the end and to 0xFFFFFFFF, noNumber has only three bytes where the number
    // belongs, and ramPast names RAM block 2 of 2.
    Bytes fullLast = u.imageBlock(4);
    fullLast.resize(fullLast.size() + 10, 0x11);
    Bytes noNumber{dl::kCmdDataBlock, 0, 0, 0};
    Bytes past = u.imageBlock(4);
    past[1] = 5;
    Bytes far = u.imageBlock(0);
    far[1] = far[2] = far[3] = far[4] = 0xFF;
    Bytes ramPast = u.ramBlock(1);
    ramPast[1] = 2;

    // A block reply names the block received and the next block the device expects, so sending RAM
    // 1 first leaves the expected block at 0.
    const Step ram[] = {
        {"RAM 1 before 0", u.ramBlock(1), blockReply(1, 0)},
        {"RAM 0", u.ramBlock(0), blockReply(0, 1)},
        {"RAM past the last", ramPast, {0xF4}},
        {"RAM 1", u.ramBlock(1), blockReply(1, 2)},
    };
    for (const auto& s : ram) EXPECT_EQ(rig.reply(s.command), s.reply) << s.what;
    rig.wait(kLoaderStartUs);
    ASSERT_EQ(rig.reply(u.headerCommand()), Bytes{0xF0});

    // A block that arrives out of order is answered but not written: after a lost 2 the device
    // keeps asking for 2, and going back to 2 resumes the sequence. A repeat of a written block
    // reports the current expected block without writing again.
    const Step image[] = {
        {"0", u.imageBlock(0), blockReply(0, 1)},
        {"1", u.imageBlock(1), blockReply(1, 2)},
        {"1 repeated", u.imageBlock(1), blockReply(1, 2)},
        {"3 after a lost 2", u.imageBlock(3), blockReply(3, 2)},
        {"4 after it", u.imageBlock(4), blockReply(4, 2)},
        {"2, going back", u.imageBlock(2), blockReply(2, 3)},
        {"3", u.imageBlock(3), blockReply(3, 4)},
        {"the last block at full size", fullLast, {0xF3}},
        {"past the last block", past, {0xF4}},
        {"number 0xFFFFFFFF", far, {0xF4}},
        {"no block number", noNumber, {0xF3}},
        {"0 repeated long after", u.imageBlock(0), blockReply(0, 4)},
        {"4", u.imageBlock(4), blockReply(4, 5)},
        {"4 repeated", u.imageBlock(4), blockReply(4, 5)},
    };
    for (const auto& s : image) EXPECT_EQ(rig.reply(s.command), s.reply) << s.what;

    const BlockCounts& n = rig.device.firmware().counts();
    EXPECT_EQ(n.ramWritten, 2u);
    EXPECT_EQ(n.imageWritten, 5u);
    EXPECT_EQ(n.repeats, 3u);     // image 1, 0 and 4 again
    EXPECT_EQ(n.outOfOrder, 3u);  // RAM 1 early, image 3 and 4 after the lost 2
    // Every block once, none skipped: the digest over what was written holds.
    EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
    EXPECT_EQ(rig.device.firmware().receivedImage(), u.image);
}

struct StatusCase {
    const char* name;
    // Sends the image blocks (or not) after the header.
    std::function<void(DeviceRig&, const Update&)> blocks;
    Bytes status;  // the reply to UPDATE_STATUS; empty: none sent
    bool newImage;
};

TEST(DeviceDownload, ResetRunsTheNewImageOnlyAfterAPassedStatusCheck)
{
    const auto all = [](DeviceRig& rig, const Update& u) { rig.sendImage(u); };
    // A block altered before sending is still written and answered (k, k+1), so only the digest at
    // the status check catches it, answered F8. A missing last block is refused as missing blocks,
    // and so is a new header after a passed check, because it drops the blocks already received.
    const StatusCase cases[] = {
        {"every block, digest equal", all, {0xF0}, true},
        {"a block changed before it was sent",
         [](DeviceRig& rig, const Update& u) {
             for (uint32_t k = 0; k < u.imageBlocks(); ++k) {
                 Bytes block = u.imageBlock(k);
                 // Flips one bit in byte 7 of block 3's frame, which lies in its data after the
                 // command byte and the 4-byte number.
                 if (k == 3) block[7] ^= 0x40;
                 ASSERT_EQ(rig.reply(block), blockReply(k, k + 1));
             }
         },
         {0xF8}, false},
        {"the last block missing",
         [](DeviceRig& rig, const Update& u) {
             for (uint32_t k = 0; k + 1 < u.imageBlocks(); ++k) ASSERT_EQ(rig.reply(u.imageBlock(k)), blockReply(k, k + 1));
         },
         {0xF5, dl::kRefuseMissingBlocks}, false},
        {"no status check", all, {}, false},
        {"a second header after the check",
         [](DeviceRig& rig, const Update& u) {
             rig.sendImage(u);
             ASSERT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
             const Update other({32, 40, 100, 16, false, "CORV00800OTH", "EUR01800"});
             ASSERT_EQ(rig.reply(other.headerCommand()), Bytes{0xF0});
         },
         {0xF5, dl::kRefuseMissingBlocks}, false},
    };
    for (const auto& c : cases) {
        const Update u({32, 40, 100, 16});
        DeviceRig rig;
        rig.prepare(u);
        c.blocks(rig, u);
        // Each status reply is requested twice to show that the check gives the same answer again.
        if (!c.status.empty()) {
            EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), c.status) << c.name;
            EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), c.status) << c.name << ": checked again";
        }
        // RESET is answered F0 in every case; only a passed check makes the restart run the new
        // image, and otherwise the old texts return and the running image stays empty.
        EXPECT_EQ(rig.reply({dl::kCmdReset}), Bytes{0xF0}) << c.name;
        rig.wait(500 * kMs);
        EXPECT_EQ(rig.mode(), Firmware::Mode::Normal) << c.name;
        EXPECT_EQ(rig.reply({0x20}), textReply(c.newImage ? "CORV00700NEW" : "CORV00610SIM", 16)) << c.name;
        EXPECT_EQ(rig.reply({0x21}, 0x80), textReply(c.newImage ? "EUR01700" : "EUR01610", 8)) << c.name;
        EXPECT_EQ(rig.device.firmware().runningImage(), c.newImage ? u.image : Bytes{}) << c.name;
    }
}

TEST(DeviceDownload, RestartTimeComesFromTheConfiguration)
{
    DeviceConfig config = coriva();
    config.restartMs = 2000;
    const Update u({32, 0, 20, 16});
    DeviceRig rig(config);
    rig.prepare(u);
    rig.sendImage(u);
    ASSERT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
    ASSERT_EQ(rig.reply({dl::kCmdReset}), Bytes{0xF0});
    // Right after RESET the next deadline is the configured 2000 ms restart time from now,
    // replacing the default of 500 ms.
    EXPECT_EQ(rig.device.nextDeadlineUs(), rig.nowUs + 2000 * kMs);
    rig.wait(1999 * kMs);
    EXPECT_TRUE(rig.silent({kCmdSync}));
    rig.wait(kMs);
    // Once the restart is over, no deadline is pending.
    EXPECT_FALSE(rig.device.nextDeadlineUs());
    // A RESET repeated by the host after the restart resets it once more, harmlessly.
    EXPECT_EQ(rig.reply({dl::kCmdReset}), Bytes{0xF0});
    // The repeated RESET leaves the mode at Normal, and the new texts are answered at once.
    EXPECT_EQ(rig.mode(), Firmware::Mode::Normal);
    EXPECT_EQ(rig.reply({0x20}, 0x80), textReply("CORV00700NEW", 16));
}

TEST(DeviceDownload, UpdateModeEndsOnItsOwnAfterFiveQuietSeconds)
{
    const Update u({32, 0, 20, 16});
    DeviceRig rig;
    rig.prepare(u);
    rig.sendImage(u);
    ASSERT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
    // Every frame starts the five seconds again.
    rig.wait(kUpdateIdleUs - 1);
    EXPECT_EQ(rig.reply({kCmdSync}), Bytes{0xF0});
    rig.wait(kUpdateIdleUs - 1);
    EXPECT_EQ(rig.mode(), Firmware::Mode::Update);
    // After a second quiet stretch of kUpdateIdleUs - 1 the deadline is exactly 1 µs away,
    // measured from the last frame.
    EXPECT_EQ(rig.device.nextDeadlineUs(), rig.nowUs + 1);
    // Without RESET the passed image is not run: the device restarts with
    // the one it had.
    rig.wait(1);
    // The idle time-out takes the same Restarting path as RESET, with the same 500 ms restart
    // time.
    EXPECT_EQ(rig.mode(), Firmware::Mode::Restarting);
    EXPECT_TRUE(rig.silent({kCmdSync}));
    rig.wait(500 * kMs);
    EXPECT_EQ(rig.mode(), Firmware::Mode::Normal);
    EXPECT_EQ(rig.reply({0x20}), textReply("CORV00610SIM", 16));
    EXPECT_TRUE(rig.device.firmware().runningImage().empty());
    EXPECT_EQ(rig.device.firmware().receivedImage(), u.image);  // still reported
}

TEST(DeviceDownload, PowerCycleDropsTheDownload)
{
    const Update u({32, 0, 20, 16});
    DeviceRig rig;
    rig.prepare(u);
    rig.sendImage(u);
    rig.device.reset();  // control `reset`
    EXPECT_EQ(rig.mode(), Firmware::Mode::Normal);
    // The power cycle also cancels any pending deadline, so nothing fires later.
    EXPECT_FALSE(rig.device.nextDeadlineUs());
    EXPECT_EQ(rig.reply({0x20}), textReply("CORV00610SIM", 16));
    // A new download needs a new request.
    EXPECT_EQ(rig.reply(u.imageBlock(0), 0x80), Bytes{0xF2});
}

TEST(DeviceDownload, RequestAndHeaderRepeated)
{
    const Update u({32, 16, 64, 16});
    DeviceRig rig;
    rig.prepare(u);
    rig.sendImage(u);
    // The same header keeps the blocks; another drops them.
    EXPECT_EQ(rig.reply(u.headerCommand()), Bytes{0xF0});
    EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
    const Update other({32, 16, 64, 16, false, "CORV00800OTH", "EUR01800"});
    EXPECT_EQ(rig.reply(other.headerCommand()), Bytes{0xF0});
    // After a different header, image block 1 is answered as out of order with 0 expected, so the
    // blocks from the first header are gone.
    EXPECT_EQ(rig.reply(other.imageBlock(1)), blockReply(1, 0));
    EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), (Bytes{0xF5, dl::kRefuseMissingBlocks}));
    // The request again starts over: the loader must be sent again.
    EXPECT_EQ(rig.reply(u.request()), Bytes{0xF0});
    // The repeated request sets the count of written image blocks back to zero.
    EXPECT_EQ(rig.device.firmware().counts().imageWritten, 0u);
    // Until the RAM part is sent again, the header is answered as an unknown command, as it is
    // before the loader starts.
    EXPECT_EQ(rig.reply(u.headerCommand()), Bytes{0xF2});
    rig.sendRam(u);
    EXPECT_EQ(rig.reply(u.headerCommand()), Bytes{0xF0});
    rig.sendImage(u);
    EXPECT_EQ(rig.reply({dl::kCmdUpdateStatus}), Bytes{0xF0});
}

TEST(DeviceDownload, CoinRecyclersTakeTheHopperPassThroughUntilReset)
{
    for (const auto& type : deviceTypes()) {
        DeviceRig rig(defaultDevice(type.type, 1, 0));
        const bool coins = isCoinRecycler(type.type);
        // Command 0x37 with a zero byte is known only to coin recyclers; other types answer it as
        // unknown and leave the pass-through off.
        EXPECT_EQ(rig.reply({0x37, 0x00}), coins ? Bytes{0xF0} : Bytes{0xF2}) << type.configName;
        EXPECT_EQ(rig.device.state().hopperPassthrough, coins) << type.configName;
        if (!coins) continue;
        // Only a zero argument is taken: 1 is answered F4 and a missing argument F3, and neither
        // clears the pass-through.
        EXPECT_EQ(rig.reply({0x37, 0x01}, 0x80), Bytes{0xF4});
        EXPECT_EQ(rig.reply({0x37}), Bytes{0xF3});
        EXPECT_TRUE(rig.device.state().hopperPassthrough);
        // Only a device reset turns the pass-through off again.
        rig.device.reset();
        EXPECT_FALSE(rig.device.state().hopperPassthrough) << type.configName;
    }
}

}  // namespace
}  // namespace kestrova::sim::test
