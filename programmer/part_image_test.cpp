/*
 * Tests the header check and the header printout on images held in host memory, with the console
 * as the second witness beside the return code. Images are built valid and then spoiled or cut
 * short, so each failure has a known cause. Together the cases fix the order of the checks, the
 * exact messages and the rule that no byte past the given length is read.
 */
#include "programmer/part_image.h"

#include <string>

#include "programmer/fwprog.h"
#include "programmer/testing/images.h"
#include "sim/testing/console.h"

namespace {

using fwtest::bytes;

class PartImageTest : public sim::testing::ConsoleTest {};

TEST_F(PartImageTest, CheckStopsAtTheFirstFailure)
{
    // Two cases spoil a pair of fields at once, and the expected code names the one checked first:
    // magic before version, version before date. A null out marks the CRC case, whose message
    // contains a value computed at run time.
    struct Case {
        const char* what;
        void (*spoil)(part_image_header&);
        int rc;
        const char* out;
    } cases[] = {
        {"good", [](part_image_header&) {}, FWPROG_OK, "verifying image crc ... done\r\n"},
        {"magic and version", [](part_image_header& h) { h.magic.set(0); h.ver_num.set(0); }, FWPROG_ERR_MAGIC,
         "wrong magic!\r\n"},
        {"version and date", [](part_image_header& h) { h.ver_num.set(0); h.ver_date.set(0); }, FWPROG_ERR_VERSION,
         "invalid version!\r\n"},
        {"date", [](part_image_header& h) { h.ver_date.set(0); }, FWPROG_ERR_DATE, "invalid date!\r\n"},
        {"crc", [](part_image_header& h) { h.crc32.set(0x12345678); }, FWPROG_ERR_CRC, nullptr},
    };
    bytes payload = fwtest::pattern(3000, 7);
    // Uses zlib's crc32 as a reference that is independent of the programmer's own routine.
    uint32_t crc = uint32_t(crc32(0, payload.data(), uInt(payload.size())));
    for (const Case& c : cases) {
        bytes img = fwtest::part_image(payload, 0xc0000000);
        // The header goes through load, spoil and store, so the payload and the fields a case does
        // not touch stay valid.
        auto h = record_load<part_image_header>(img.data());
        c.spoil(h);
        record_store(h, img.data());
        // At an odd address: every field is assembled from bytes.
        bytes odd(1, 0);
        // The image is shifted by one byte, hence the + 1 when it is checked and compared.
        odd.insert(odd.end(), img.begin(), img.end());
        EXPECT_EQ(fwprog_check_image(odd.data() + 1, uint32_t(img.size())), c.rc) << c.what;
        std::string want = c.out ? c.out : "";
        if (c.rc == FWPROG_ERR_CRC) {
            char line[96];
            std::snprintf(line, sizeof line, "verifying image crc ... 0x%08x != 0x12345678 failed!\r\n", crc);
            want = line;
        }
        EXPECT_EQ(console.take(), want) << c.what;
        // The check must leave the image as it was.
        EXPECT_EQ(bytes(odd.begin() + 1, odd.end()), img) << c.what;
    }
}

TEST_F(PartImageTest, EmptyPayloadWithCrcZeroPasses)
{
    // The image is a bare header with img_len 0, for which the check expects a stored CRC of 0.
    bytes img = fwtest::part_image({}, 0);
    EXPECT_EQ(fwprog_check_image(img.data(), uint32_t(img.size())), FWPROG_OK);
    EXPECT_EQ(console.take(), "verifying image crc ... done\r\n");
}

TEST_F(PartImageTest, HeaderPrintsSevenLines)
{
    bytes img = fwtest::part_image(fwtest::pattern(1234, 1), 0xc34fffb0, PART_FLAG_GZIP, 0x00010003, 0x07dd0815);
    // The CRC depends on the payload pattern, so the expected text takes it from the header; the
    // other values are spelled out.
    auto h = record_load<part_image_header>(img.data());
    fwprog_print_header(img.data(), uint32_t(img.size()));
    char want[256];
    std::snprintf(want, sizeof want,
                  "\tcrc32:\t\t0x%08x\r\n\tver_num:\t1.3\r\n\tver_date:\t2013/8/21\r\n\timg_len:\t1234\r\n"
                  "\tmem_addr:\t0xc34fffb0\r\n\tflag:\t\t0x00000002\r\n\tmagic:\t\t0xa324eb90\r\n",
                  h.crc32.get());
    EXPECT_EQ(console.take(), want);
}

TEST_F(PartImageTest, NothingIsReadBeyondTheImagesLength)
{
    // Each buffer is exactly as long as the length given, so that a read
    // past it is caught.
    const bytes img = fwtest::part_image(fwtest::pattern(600, 2), 0xc0000000);
    // One byte short of a header: the check reports it, while the printout stays silent.
    const bytes short_image(img.begin(), img.begin() + PART_IMAGE_HEADER_SIZE - 1);
    EXPECT_EQ(fwprog_check_image(short_image.data(), uint32_t(short_image.size())), FWPROG_ERR_LENGTH);
    EXPECT_EQ(console.take(), "image shorter than its header!\r\n");
    fwprog_print_header(short_image.data(), uint32_t(short_image.size()));
    EXPECT_EQ(console.take(), "");

    // 855 bytes leave 599 behind the header, but img_len says 600. The length error must come
    // before the CRC is started, so its "verifying" text is absent.
    const bytes long_payload(img.begin(), img.end() - 1);  // img_len says one byte more
    EXPECT_EQ(fwprog_check_image(long_payload.data(), uint32_t(long_payload.size())), FWPROG_ERR_LENGTH);
    EXPECT_EQ(console.take(), "img_len is longer than the image!\r\n");
}

}  // namespace
