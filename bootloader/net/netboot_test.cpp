#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/atags.h"
#include "bootloader/cmd.h"
#include "bootloader/net/netboot.h"
#include "bootloader/net/tftp_testing.h"
#include "platform/ticks.h"
#include "sim/testing/noise.h"
#include "programmer/testing/images.h"
#include "platform/memory_map.h"

namespace {

using namespace tftp_testing;
using sim::testing::noise;

constexpr uint32_t kDspAddr = 0xc0800000u;
constexpr uint32_t kRmdAddr = 0xc2000000u;
// The first address above the bootloader's own range, which ends at 0xc00fffff.
constexpr uint32_t kPriAddr = 0xc0100000u;


// Compresses in a single call, which ends in Z_STREAM_END only if the output buffer holds the
// whole stream. Empty data still gives a header and a trailer, which the empty-image test relies
// on.
Bytes gzip(const Bytes& data)
{
    z_stream z{};
    // Window bits of 15 give the full 32 KiB window, and the added 16 asks zlib for a gzip wrapper
    // in place of its own.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(data.size())) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Tag {
    uint32_t code;
    std::vector<uint32_t> data;
};

// Keeps the table in memory until boot_board or store writes it out; a change followed by neither
// has no effect on a run. SetUp gives valid addresses but no files, and netboot_run skips a file
// whose address is zero.
class NetbootTest : public fwtest::FlashBoardTest {
protected:
    void SetUp() override
    {
        board.rct.set_straps(0x8000);  // SPI flash boot, MAC fitted
        FlashBoardTest::SetUp();
        board.eth.set_autoneg_ns(kAutonegNs);
        board.eth.attach(&peer);
        board.add_timed(server);
        vic_init();
        ticks_init();
        std::memset(&table, 0, sizeof table);
        ptb_dev& d = table.dev;
        std::memcpy(d.eth_mac, kOurMac.data(), 6);
        std::memcpy(d.lan_ip, kOurIp.data(), 4);
        std::memcpy(d.lan_mask, "\xff\xff\xff\x00", 4);
        std::memcpy(d.tftpd, kHostIp.data(), 4);
    }

    void set_file(le32& addr, char* name, uint8_t& comp, uint32_t a, const std::string& n, bool compressed)
    {
        addr.set(a);
        // The whole field is cleared first, so that a shorter name does not keep the tail of an
        // earlier one. A name of 32 characters fills the field and has no terminator, which
        // netboot_run allows for.
        std::memset(name, 0, 32);
        std::memcpy(name, n.data(), std::min<size_t>(32, n.size()));
        comp = compressed ? 1 : 0;
    }
    void dsp(uint32_t a, const std::string& n, bool c = false)
    {
        set_file(table.dev.dsp_addr, table.dev.dsp_file, table.dev.dsp_comp, a, n, c);
    }
    void rmd(uint32_t a, const std::string& n, bool c = false)
    {
        set_file(table.dev.rmd_addr, table.dev.rmd_file, table.dev.rmd_comp, a, n, c);
    }
    void pri(uint32_t a, const std::string& n, bool c = false)
    {
        set_file(table.dev.pri_addr, table.dev.pri_file, table.dev.pri_comp, a, n, c);
    }

    // Stores the table and starts the interface from it, as the bootloader does.
    void boot_board()
    {
        put_ptb(table);
        // Has to follow put_ptb, because the interface takes its addresses from the stored table.
        // The wait after it lets the link come up.
        net_init();
        wait_until(board, board.now() + kAutonegNs);
        console.take();
    }
    // A changed table, which every run reads afresh.
    void store()
    {
        // The interface is not started again: netboot_run sees the new files, server and
        // parameters, while the addresses in use stay those of boot_board.
        put_ptb(table);
        console.take();
    }

    Bytes dram(uint32_t at, size_t n) { return Bytes(board.dram.bytes(at, n), board.dram.bytes(at, n) + n); }

    // Walks the tag list from address at. A tag's first word is its size in words, the two header
    // words included: a size of 5 means 3 data words and the next tag 20 bytes on. The walk ends
    // at the tag of size zero, which is kept in the result with no data.
    std::vector<Tag> tags(uint32_t at)
    {
        std::vector<Tag> out;
        for (;;) {
            const uint32_t* w = reinterpret_cast<const uint32_t*>(board.dram.bytes(at, 8));
            uint32_t size = w[0];
            Tag t{w[1], {}};
            if (size == 0) {
                out.push_back(t);
                return out;
            }
            const uint32_t* d = reinterpret_cast<const uint32_t*>(board.dram.bytes(at + 8, (size - 2) * 4));
            t.data.assign(d, d + size - 2);
            out.push_back(t);
            at += size * 4;
        }
    }
    // The first tag with this code, returned as a copy so that it outlives a list passed in as a
    // temporary.
    std::optional<Tag> tag(const std::vector<Tag>& list, uint32_t code)
    {
        for (const Tag& t : list)
            if (t.code == code)
                return t;
        return std::nullopt;
    }

    int run(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return cmd_dispatch(buf.data());
    }

    static std::string got(size_t n) { return " got " + std::to_string(n) + " bytes\r\n"; }
    // The download's progress: a dot every 50 blocks.
    static std::string dots(size_t n) { return std::string((n / 512 + 1) / 50, '.'); }

    // Must stay declared before server, which is constructed from it.
    sim::EthPeer peer;
    TftpServer server{peer};
    ptb table;
};

TEST_F(NetbootTest, FetchesAllThreeUnpacksAndHandsOverWithTheBootTags)
{
    Bytes dsp_file = noise(30'000, 1);
    Bytes rmd_image = noise(100'000, 2);
    Bytes pri_image = noise(70'000, 3);
    server.files = {{"dsp.bin", dsp_file}, {"ramdisk.gz", gzip(rmd_image)}, {"rtos.gz", gzip(pri_image)}};
    dsp(kDspAddr, "dsp.bin");
    rmd(kRmdAddr, "ramdisk.gz", true);
    pri(kPriAddr, "rtos.gz", true);
    boot_board();

    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run("console=ttyS0 root=/dev/ram"); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, kPriAddr);
    EXPECT_EQ(end.r2, atag_list_addr());
    size_t rmd_gz = server.files["ramdisk.gz"].size();
    size_t pri_gz = server.files["rtos.gz"].size();
    EXPECT_EQ(console.take(), "downloading dsp ..." + dots(30'000) + got(30'000) +              //
                                  "downloading ramdisk ..." + dots(rmd_gz) + got(rmd_gz) +          //
                                  "decompressing rmd to c2000000 ......." + " done\r\n" +           // 4 windows
                                  "downloading rtos ..." + dots(pri_gz) + got(pri_gz) +             //
                                  "decompressing rtos to c0100000 ......" + " done\r\n");          // 3 windows
    EXPECT_EQ(dram(kDspAddr, dsp_file.size()), dsp_file);
    EXPECT_EQ(dram(kRmdAddr, rmd_image.size()), rmd_image);
    EXPECT_EQ(dram(kPriAddr, pri_image.size()), pri_image);
    // Both compressed files are staged at the scratch address; the application came last, so its
    // bytes are the ones left there.
    EXPECT_EQ(dram(DRAM_SCRATCH_ADDR, pri_gz), server.files["rtos.gz"]);

    std::vector<Tag> list = tags(end.r2);
    ASSERT_TRUE(tag(list, ATAG_MEM));
    EXPECT_EQ(tag(list, ATAG_MEM)->data, (std::vector<uint32_t>{DRAM_SIZE, DRAM_BASE}));
    ASSERT_TRUE(tag(list, ATAG_INITRD2));
    // The tag gives the unpacked size, not the number of bytes that came over the network.
    EXPECT_EQ(tag(list, ATAG_INITRD2)->data, (std::vector<uint32_t>{kRmdAddr, 100'000}));
    ASSERT_TRUE(tag(list, ATAG_CMDLINE));
    EXPECT_STREQ(reinterpret_cast<const char*>(tag(list, ATAG_CMDLINE)->data.data()), "console=ttyS0 root=/dev/ram");
    // One socket for all three; each request went to port 69.
    EXPECT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(netif()->local_port, 0);
}

TEST_F(NetbootTest, CompressedApplicationIsStagedClearOfALargeRamdisk)
{
    // The ramdisk reaches into the scratch area: the application is staged
    // above it.
    const uint32_t rmd_at = 0xc7d00000u;
    Bytes rmd_image = noise(2'000'000, 11);
    Bytes pri_image = noise(70'000, 12);
    server.files = {{"rd", rmd_image}, {"rtos.gz", gzip(pri_image)}};
    rmd(rmd_at, "rd");
    pri(kPriAddr, "rtos.gz", true);
    boot_board();
    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run(nullptr); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(dram(rmd_at, rmd_image.size()), rmd_image);
    EXPECT_EQ(dram(kPriAddr, pri_image.size()), pri_image);
    EXPECT_EQ(dram(rmd_at + 2'000'000, server.files["rtos.gz"].size()), server.files["rtos.gz"]);
    ASSERT_TRUE(tag(tags(end.r2), ATAG_INITRD2));
    EXPECT_EQ(tag(tags(end.r2), ATAG_INITRD2)->data, (std::vector<uint32_t>{rmd_at, 2'000'000}));
}

TEST_F(NetbootTest, LaterFileThatWouldReachAnEarlierOneIsRefused)
{
    const Bytes rmd_image = noise(5000, 13);
    const Bytes plain = noise(8000, 14);
    const Bytes gz = gzip(noise(70'000, 15));
    const std::string label = "downloading rtos ...";
    struct Case {
        const char* what;
        uint32_t rmd_at;
        Bytes rmd_file;
        uint32_t pri_at;
        Bytes pri_file;
        bool compressed;
        std::string printed;
    } cases[] = {
        {"loaded inside the ramdisk", kRmdAddr, rmd_image, kRmdAddr + 100, plain, false,
         "rtos: load address 0xc2000064 is inside rmd (0xc2000000-0xc2001387)\r\n"},
        {"unpacked inside the ramdisk", kRmdAddr, rmd_image, kRmdAddr + 100, gz, true,
         "rtos: load address 0xc2000064 is inside rmd (0xc2000000-0xc2001387)\r\n"},
        {"downloaded up to the ramdisk", kRmdAddr, rmd_image, kRmdAddr - 4096, plain, false,
         label + " failed!\r\nrtos: download reaches rmd (0xc2000000-0xc2001387)\r\n"},
        // The ramdisk splits the scratch area; neither room takes the file.
        {"staged up to the ramdisk", 0xc7f00000u, rmd_image, kPriAddr, gzip(noise(0x180000, 17)), true,
         label + dots(0x100000) + " failed!\r\nrtos: download reaches rmd (0xc7f00000-0xc7f01387)\r\n"},
        {"no room left to stage", DRAM_SCRATCH_ADDR, noise(DRAM_END - DRAM_SCRATCH_ADDR, 16), kPriAddr, gz, true,
         "rtos: no room left to stage the download\r\n"},
    };
    boot_board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.files = {{"rd", c.rmd_file}, {"app", c.pri_file}};
        rmd(c.rmd_at, "rd");
        pri(c.pri_at, "app", c.compressed);
        store();
        EXPECT_EQ(netboot_run(nullptr), TFTP_ERR_ROOM);
        const std::string rmd_printed = "downloading ramdisk ..." + dots(c.rmd_file.size()) + got(c.rmd_file.size());
        EXPECT_EQ(console.take(), rmd_printed + c.printed);
        EXPECT_EQ(dram(c.rmd_at, c.rmd_file.size()), c.rmd_file);
    }
}

// An image that would unpack into the ramdisk halts in the inflater at the
// ramdisk's start, which stays as it came.
TEST_F(NetbootTest, UnpackingIntoAnEarlierFileHaltsShortOfIt)
{
    const Bytes rmd_image = noise(5000, 13);
    const Bytes gz = gzip(noise(70'000, 15));
    server.files = {{"rd", rmd_image}, {"app", gz}};
    rmd(kRmdAddr, "rd");
    pri(kRmdAddr - 4096, "app", true);
    boot_board();
    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run(nullptr); });
    EXPECT_EQ(end.reason, sim::EndReason::halt) << sim::describe(end);
    std::string out = console.take();
    EXPECT_TRUE(out.ends_with("decompressing rtos to c1fff000 ...\n\noutput over an earlier image\n\n -- System halted"))
        << out;
    EXPECT_EQ(dram(kRmdAddr, rmd_image.size()), rmd_image);
}

// The length in a gzip trailer is not trusted: padding behind it boots, and
// an output that would leave its room halts in the inflater.
TEST_F(NetbootTest, CompressedFilePaddedBehindItsTrailerBoots)
{
    const Bytes image = noise(70'000, 9);
    Bytes padded = gzip(image);
    padded.resize(padded.size() + 700, 0xff);
    server.files = {{"app", padded}};
    pri(kPriAddr, "app", true);
    boot_board();
    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run(nullptr); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(dram(kPriAddr, image.size()), image);
}

TEST_F(NetbootTest, CompressedFileThatUnpacksPastDramHalts)
{
    server.files = {{"app", gzip(noise(70'000, 9))}};
    pri(DRAM_END - 60'000, "app", true);
    boot_board();
    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run(nullptr); });
    EXPECT_EQ(end.reason, sim::EndReason::halt) << sim::describe(end);
    std::string out = console.take();
    EXPECT_TRUE(out.ends_with("\n\noutput beyond end of memory\n\n -- System halted")) << out;
}

// A run that hands over ends the test: the CPU is left as the application gets it.
TEST_F(NetbootTest, PlainRamdiskGivesItsOwnSize)
{
    server.files = {{"rd", noise(5000, 4)}, {"app", noise(600, 5)}};
    rmd(kRmdAddr, "rd");
    pri(kPriAddr, "app");
    boot_board();
    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run(nullptr); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(console.take(), "downloading ramdisk ..." + got(5000) + "downloading rtos ..." + got(600));
    std::vector<Tag> list = tags(end.r2);
    EXPECT_FALSE(tag(list, ATAG_CMDLINE));
    ASSERT_TRUE(tag(list, ATAG_INITRD2));
    EXPECT_EQ(tag(list, ATAG_INITRD2)->data, (std::vector<uint32_t>{kRmdAddr, 5000}));
}

TEST_F(NetbootTest, FailedRamdiskLeavesNoTagAndTheApplicationStarts)
{
    server.files = {{"app", noise(600, 5)}};
    // Neither this file nor the ramdisk is on the server. netboot_run goes on after such a failure
    // and records a ramdisk only when its fetch succeeded, so the tag is left out.
    dsp(kDspAddr, "no-dsp");
    rmd(kRmdAddr, "no-rd");
    pri(kPriAddr, "app");
    boot_board();
    sim::RunEnd end = sim::testing::run_to_end([&] { netboot_run(nullptr); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    EXPECT_EQ(end.entry, kPriAddr);
    EXPECT_EQ(console.take(), "downloading dsp ... failed!\r\ndownloading ramdisk ... failed!\r\n"
                              "downloading rtos ..." + got(600));
    EXPECT_FALSE(tag(tags(end.r2), ATAG_INITRD2));
}

TEST_F(NetbootTest, WithoutAnApplicationToFetchTheOthersStillComeAndTheRunReturns)
{
    server.files = {{"dsp", noise(700, 6)}, {"rd", noise(800, 7)}};
    // Ways to make netboot_run pass over the application: no address, no name, the first address
    // past the accepted range (0xd0000000 is excluded) and the last one before it. The result then
    // keeps its initial value even though two other files were fetched.
    struct Case {
        uint32_t addr;
        const char* name;
    } cases[] = {{0, "app"}, {kPriAddr, ""}, {0xd0000000u, "app"}, {0xbfffffffu, "app"}};
    boot_board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        dsp(kDspAddr, "dsp");
        rmd(kRmdAddr, "rd");
        pri(c.addr, c.name);
        store();
        EXPECT_EQ(netboot_run(nullptr), NETBOOT_NOT_TRIED);
        EXPECT_EQ(console.take(), "downloading dsp ..." + got(700) + "downloading ramdisk ..." + got(800));
        EXPECT_EQ(dram(kRmdAddr, 800), server.files["rd"]);
    }
}

TEST_F(NetbootTest, SinglePortServerServesEveryFileOfEveryRun)
{
    // A TFTP server usually answers from a new port for each transfer. With a single one, the
    // server's port cannot tell one file's packets from another's, so the port that tftp_get takes
    // on the board's side has to.
    server.single_port = true;
    server.files = {{"dsp", noise(700, 6)}, {"rd", noise(800, 7)}};
    dsp(kDspAddr, "dsp");
    rmd(kRmdAddr, "rd");
    boot_board();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(netboot_run(nullptr), NETBOOT_NOT_TRIED);
        EXPECT_EQ(console.take(), "downloading dsp ..." + got(700) + "downloading ramdisk ..." + got(800));
        EXPECT_EQ(dram(kDspAddr, 700), server.files["dsp"]);
        EXPECT_EQ(dram(kRmdAddr, 800), server.files["rd"]);
    }
}

TEST_F(NetbootTest, FailedApplicationReturnsItsResult)
{
    const Bytes big = noise(2000, 8);
    const Bytes gz = gzip(noise(70'000, 9));
    const std::string label = "downloading rtos ...";
    const std::string fetched = label + dots(gz.size()) + got(gz.size());
    const std::string inside = "rtos: load address 0xc0008000 is inside the bootloader (0xc0000000-0xc00fffff)\r\n";
    struct Case {
        const char* what;
        uint32_t addr;
        Bytes file;
        bool compressed;
        int32_t result;
        std::string printed;
    } cases[] = {
        {"not on the server", kPriAddr, {}, false, TFTP_ERR_SERVER, label + " failed!\r\n"},
        {"runs past the end of DRAM", DRAM_END - 1000, big, false, TFTP_ERR_ROOM,
         label + " failed!\r\nrtos: download runs past the end of DRAM\r\n"},
        {"outside DRAM", 0xc9000000u, big, false, TFTP_ERR_ROOM, "rtos: load address 0xc9000000 is outside DRAM\r\n"},
        {"inside the bootloader", 0xc0008000u, big, false, TFTP_ERR_ROOM, inside},
        {"unpacked inside the bootloader", 0xc0008000u, gz, true, TFTP_ERR_ROOM, inside},
        {"unpacked inside its own staged bytes", DRAM_SCRATCH_ADDR + 16, gz, true, TFTP_ERR_ROOM,
         fetched + "rtos: load address 0xc7e00010 lies in the staged image\r\n"},
    };
    boot_board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.files.clear();
        server.requests.clear();
        if (!c.file.empty())
            server.files["app"] = c.file;
        pri(c.addr, "app", c.compressed);
        store();
        std::memset(board.dram.bytes(DRAM_END - 1000, 1000), 0, 1000);
        std::memset(board.dram.bytes(0xc0008000u, 16), 0x5a, 16);
        EXPECT_EQ(netboot_run(nullptr), c.result);
        EXPECT_EQ(console.take(), c.printed);
        EXPECT_EQ(server.requests.empty(), c.printed.rfind(label, 0) != 0) << "a refused address fetches nothing";
        EXPECT_EQ(dram(0xc0008000u, 16), Bytes(16, 0x5a));
        if (c.addr == DRAM_END - 1000) {
            Bytes want(big.begin(), big.begin() + 512);
            want.resize(1000, 0);
            EXPECT_EQ(dram(DRAM_END - 1000, 1000), want);
        }
    }
}

TEST_F(NetbootTest, EmptyApplicationIsNotStarted)
{
    // A plain file of no bytes and the gzip form of one both end as zero bytes at the load
    // address. Without a code of its own, such a run would return 0, which does not read as a
    // failure.
    const Bytes empty_gz = gzip({});
    struct Case {
        Bytes file;
        bool compressed;
        std::string printed;
    } cases[] = {
        {{}, false, "downloading rtos ..." + got(0)},
        {empty_gz, true, "downloading rtos ..." + got(empty_gz.size()) + "decompressing rtos to c0100000 .... done\r\n"},
    };
    boot_board();
    for (const Case& c : cases) {
        server.files = {{"app", c.file}};
        pri(kPriAddr, "app", c.compressed);
        store();
        EXPECT_EQ(netboot_run(nullptr), NETBOOT_ERR_EMPTY) << c.compressed;
        EXPECT_EQ(console.take(), c.printed + "rtos: empty image, not started\r\n");
    }
}

TEST_F(NetbootTest, ParametersAreCheckedInTurn)
{
    // offset and len pick one field of the device block to clear; the others stay valid, so the
    // code returned belongs to that field.
    struct Case {
        size_t offset, len;
        const char* message;
        int32_t result;
    } cases[] = {
        {offsetof(ptb_dev, eth_mac), 6, "netboot parameter 'eth_mac' is invalid!\r\n", -2},
        {offsetof(ptb_dev, lan_ip), 4, "netboot parameter 'lan_ip' is invalid!\r\n", -3},
        {offsetof(ptb_dev, lan_mask), 4, "netboot parameter 'lan_mask' is invalid!\r\n", -4},
        {offsetof(ptb_dev, tftpd), 4, "netboot parameter 'tftpd' is invalid!\r\n", -5},
    };
    boot_board();
    for (const Case& c : cases) {
        ptb t = table;
        std::memset(reinterpret_cast<uint8_t*>(&t.dev) + c.offset, 0, c.len);
        put_ptb(t);
        EXPECT_EQ(netboot_run(nullptr), c.result) << c.message;
        EXPECT_EQ(console.take(), c.message);
    }
    // No gateway is fine: with nothing to fetch the run just returns.
    put_ptb(table);
    EXPECT_EQ(netboot_run(nullptr), NETBOOT_NOT_TRIED);
    EXPECT_EQ(console.take(), "");
}

TEST_F(NetbootTest, TableLinkAndServerMustBeThere)
{
    pri(kPriAddr, "app");
    // Without an ARP answer udp_open fails before the first file, so no download label is printed
    // even though an application is named.
    server.answer_arp = false;
    boot_board();
    uint64_t t0 = board.now();
    EXPECT_EQ(netboot_run(nullptr), -1);  // no ARP answer within 5 s
    EXPECT_GT(board.now() - t0, 5000 * kMs);
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(netif()->local_port, 0);

    board.rct.set_straps(0x8400);  // no sector medium: no table
    // This failure gives -1 as well; the console text tells it from the one above.
    EXPECT_EQ(netboot_run(nullptr), -1);
    EXPECT_EQ(console.take(), "Get ptb failed\r\nPTB load error!\r\n");
}

TEST_F(NetbootTest, NoMacMeansLinkDown)
{
    // Takes back the MAC that SetUp fitted, before net_init runs. The table still loads, so the
    // run gets as far as the link check.
    board.rct.set_straps(0);
    boot_board();
    EXPECT_EQ(netboot_run(nullptr), -6);
    EXPECT_EQ(console.take(), "link down ...\r\n");
}

TEST_F(NetbootTest, NetbootCommandReportsOnlyABareFailureAndPassesItsWords)
{
    cmd_table_init();
    std::memset(table.dev.tftpd, 0, 4);
    boot_board();
    EXPECT_EQ(run("netboot"), 0);
    EXPECT_EQ(console.take(), "netboot parameter 'tftpd' is invalid!\r\nfailed! ...\r\n");
    EXPECT_EQ(run("netb now"), 0);
    EXPECT_EQ(console.take(), "netboot parameter 'tftpd' is invalid!\r\n");

    std::memcpy(table.dev.tftpd, kHostIp.data(), 4);
    pri(kPriAddr, "app");
    server.files["app"] = noise(10, 10);
    store();
    // Joined, the words fill the 63 characters of the command line.
    std::string words = "console=ttyS0   root=/dev/ram " + std::string(35, 'x');
    sim::RunEnd end = sim::testing::run_to_end([&] { run("netboot " + words); });
    ASSERT_EQ(end.reason, sim::EndReason::handover) << sim::describe(end);
    std::optional<Tag> cmdline = tag(tags(end.r2), ATAG_CMDLINE);
    ASSERT_TRUE(cmdline);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cmdline->data.data())),
              "console=ttyS0 root=/dev/ram " + std::string(35, 'x'));
}

class PingCommandTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        table = store_start_up_table(board);
        cmd_table_init();
    }
    void store()
    {
        record_store(table, board.spi_flash.cells() + size_t(sm_get_part(PART_ID_PTB)->start_sector) * 512);
    }
    int run(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return cmd_dispatch(buf.data());
    }
    sim::testing::Console console{board};
    ptb table;
};

TEST_F(PingCommandTest, ChecksItsWordAndReportsTheEcho)
{
    start();
    host_answers();
    struct Case {
        const char* line;
        int result;
        const char* output;
    } cases[] = {
        {"ping", -1, "Type 'help ping' for help\r\n"},
        {"ping 10.0.0.1 10.0.0.2", -1, "Type 'help ping' for help\r\n"},
        {"ping 10.0.0", -2, "IP addr error!\r\n"},
        {"ping 10.0.0.256", -2, "IP addr error!\r\n"},
        {"ping 10.0.0.1", 0, "alive!\r\n"},
        {"p 10.0.0.1", 0, "alive!\r\n"},
        {"ping 10.0.0.77", -1, "no echo reply! ...\r\n"},  // nobody answers ARP
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(console.take(), c.output) << c.line;
    }
}

TEST_F(PingCommandTest, InterfaceDownGivesItsCode)
{
    // start() was not called; the command passes the code on unchanged, under the same text as a
    // missing reply.
    EXPECT_EQ(run("ping 192.168.1.1"), NET_ERR_DOWN);
    EXPECT_EQ(console.take(), "no echo reply! ...\r\n");
}

TEST_F(PingCommandTest, WaitsForTheLinkFirst)
{
    // Typed at the first prompt, while the link still negotiates.
    host_answers();
    board.eth.set_autoneg_ns(1500 * kMs);
    net_start(make_params(kOurMac, kOurIp, kGatewayIp));
    EXPECT_EQ(run("ping 10.0.0.1"), 0);
    EXPECT_EQ(console.take(), "alive!\r\n");

    // No cable: the link does not come within two seconds.
    board.eth.attach(nullptr);
    uint64_t t0 = board.now();
    EXPECT_EQ(run("ping 10.0.0.1"), NET_ERR_LINK);
    EXPECT_EQ(console.take(), "link down ...\r\n");
    EXPECT_GE(board.now() - t0, 2000 * kMs);
    EXPECT_LE(board.now() - t0, 2300 * kMs);
}

TEST_F(PingCommandTest, ParametersChangedSinceStartUpAskForAReboot)
{
    start();
    host_answers();
    const ptb started = table;
    const struct {
        const char* what;
        size_t offset;
    } cases[] = {
        {"eth_mac", offsetof(ptb_dev, eth_mac) + 5},
        {"lan_ip", offsetof(ptb_dev, lan_ip) + 3},
        {"lan_mask", offsetof(ptb_dev, lan_mask) + 3},
        {"lan_gw", offsetof(ptb_dev, lan_gw)},
    };
    for (const auto& c : cases) {
        table = started;
        reinterpret_cast<uint8_t*>(&table.dev)[c.offset] ^= 0x10;
        store();
        // The interface still runs with its start-up addresses.
        EXPECT_EQ(run("ping 10.0.0.1"), 0) << c.what;
        EXPECT_EQ(console.take(), "reboot to use the new network parameters\r\nalive!\r\n") << c.what;
    }
    table = started;
    table.dev.auto_boot = 1;  // not a network parameter
    store();
    EXPECT_EQ(run("ping 10.0.0.1"), 0);
    EXPECT_EQ(console.take(), "alive!\r\n");
}

TEST_F(NetbootTest, ParametersChangedSinceStartUpAskForAReboot)
{
    boot_board();
    std::memcpy(table.dev.lan_ip, "\x0a\x00\x00\x05", 4);
    store();
    EXPECT_EQ(netboot_run(nullptr), NETBOOT_NOT_TRIED);
    EXPECT_EQ(console.take(), "reboot to use the new network parameters\r\n");
}

}  // namespace
