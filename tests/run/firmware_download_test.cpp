// The device window's download: what it reads from an update file and the
// texts it shows, without devices. The download itself is tested end to end
// against the simulator (tests/integration, tests/console).
#include "run/firmware_download.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrova;

namespace {

// Builds a zero-filled file of `size` bytes with the unit type at byte 5, the firmware text from
// offset 32 and the dataset text from offset 48, so any text shorter than its field is followed by
// NUL bytes.
std::vector<uint8_t> headerWith(uint8_t unit, const std::string& firmware, const std::string& dataset,
                                std::size_t size = 96)
{
    std::vector<uint8_t> file(size, 0);
    file[5] = unit;
    // A 16-character firmware text fills offsets 32 to 47 and leaves no NUL before the dataset at
    // 48.
    std::copy(firmware.begin(), firmware.end(), file.begin() + 32);
    std::copy(dataset.begin(), dataset.end(), file.begin() + 48);
    return file;
}

}  // namespace

// Each case gives a header and the unit type and texts expected back; the reader must stop at a
// text's first NUL or at the end of its field.
TEST(UpdateFileTexts, AreReadUpToTheirFirstNul)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t unit;
        const char* firmware;
        const char* dataset;
    };
    // Both fields are filled to the brim: 16 firmware characters and 8 dataset characters. Getting
    // exactly "LUMR0612ABCDEFGH" back shows that the firmware read ends at its field's end and
    // does not run on into the dataset.
    std::vector<uint8_t> full = headerWith(16, "LUMR0612ABCDEFGH", "EUR01234");
    std::vector<uint8_t> stray = headerWith(32, "CORV", "EU");
    // Offset 40 is inside the firmware field (32 to 47), after the NUL that follows "CORV" at
    // offset 36.
    stray[40] = 'X';  // after the NUL: not part of the text
    // In "just long enough" the file is 56 bytes: offsets 48 to 55 hold the 8-byte dataset field,
    // and nothing comes after it.
    const Case cases[] = {
        {"padded", headerWith(16, "LUMR00612", "EUR01"), 16, "LUMR00612", "EUR01"},
        {"fields filled", full, 16, "LUMR0612ABCDEFGH", "EUR01234"},
        {"text after the padding", stray, 32, "CORV", "EU"},
        {"just long enough", headerWith(39, "A", "B", 56), 39, "A", "B"},
        {"empty texts", headerWith(0, "", ""), 0, "", ""},
    };
    // Each failure is labelled with the case name, so one bad case does not hide the others.
    for (const Case& c : cases) {
        const auto texts = ReadUpdateFileTexts(c.file);
        ASSERT_TRUE(texts) << c.name;
        EXPECT_EQ(texts->unitType, c.unit) << c.name;
        EXPECT_EQ(texts->firmware, c.firmware) << c.name;
        EXPECT_EQ(texts->dataset, c.dataset) << c.name;
    }
}

// 55 bytes is one short of the 56 accepted above, so a dataset field that is cut off gives no
// texts at all. An empty file gives none either.
TEST(UpdateFileTexts, AFileTooShortForTheDatasetHasNone)
{
    EXPECT_FALSE(ReadUpdateFileTexts(headerWith(16, "LUMR", "EUR", 55)));
    EXPECT_FALSE(ReadUpdateFileTexts({}));
}

TEST(DownloadTexts, AreTheWindowsOwn)
{
    // The aggregate fields are in the order unit type, firmware, dataset, the same ones the cases
    // above check.
    UpdateFileTexts file{16, "LUMR00613", "EUR02"};
    // The current versions come from the arguments and the new ones from the update file. The
    // expected text is matched byte for byte, including its "\r\n" line break and the leading
    // space of the second line.
    EXPECT_EQ(ConfirmDownloadText("Lumera", "LUMR00612", "EUR01", file),
              "Confim download of Lumera firmware LUMR00612 dataset EUR01\r\n"
              " to firmware LUMR00613 and dataset EUR02");
    EXPECT_EQ(NotAnUpdateFileText("coriva.cf1", "Lumera"), "coriva.cf1 is not a Lumera update file.");
    EXPECT_EQ(UpdateFileDialogTitle("Coriva"), "Load Coriva update file");
    EXPECT_EQ(UpdateFileDialogFilter("Coriva"), "Coriva file *.qb1 (*.qb1 *.cf1)");
    // The picture is six lines: a heading, the file name, the new firmware, the new dataset, "To"
    // and the device name.
    EXPECT_EQ(DownloadPicture("new.qb1", file, "Lumera"),
              (std::vector<std::string>{"Downloading:", "new.qb1", "Firmware: LUMR00613",
                                        "Dataset: EUR02", "To", "Lumera"}));
}
