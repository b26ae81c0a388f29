// kestrel-image: makes partition images, the first-stage image, the
// programmer image with its carried images and the firmware container, and
// shows what such a file holds.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/fw_header.h"
#include "formats/part_image.h"
#include "formats/boot_param_block.h"
#include "formats/partitions.h"
#include "platform/memory_map.h"
#include "tools/part_image_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds and inspects the image files for one board. main picks a subcommand by name, the
// subcommand parses its own arguments through options, assembles the output as a byte vector in
// memory, and hands it to write_file as its last step. Bad input met on the way is thrown as this
// exception from fail and caught in main, so a refused run ends before the output file is touched.
// The programmer image and the container take finished partition images as input, so those must be
// made first; show reads back the same records that the other subcommands store.
struct bad_input : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text ends up behind the program's name on a single stderr line with exit status 1, so it
// carries no newline of its own. As noreturn, it can also end a function that has a result to
// return.
[[noreturn]] void fail(const std::string& what)
{
    throw bad_input(what);
}

// Options of one subcommand: --name VALUE, --flag, -o OUT.
class options {
public:
    // Each subcommand passes the names it accepts, split into those that take a value and those
    // that do not; everything else is refused, stray positional words included. --out needs no
    // listing, since every user of this class may take it.
    options(int argc, char** argv, std::vector<std::string> valued, std::vector<std::string> flags)
    {
        auto in = [](const std::vector<std::string>& v, const std::string& s) {
            for (const auto& x : v)
                if (x == s)
                    return true;
            return false;
        };
        for (int i = 0; i < argc; ++i) {
            std::string a = argv[i];
            // Both spellings share one key, so giving -o and --out together counts as giving the
            // option twice.
            if (a == "-o")
                a = "--out";
            if (in(flags, a)) {
                values_[a] = "";
            } else if (a == "--out" || in(valued, a)) {
                if (i + 1 >= argc)
                    fail("option " + a + " needs a value");
                // A second value would silently replace the first, so it is refused. A repeated
                // flag does no harm and passes.
                if (values_.count(a))
                    fail("option " + a + " given twice");
                // The next argument is taken whatever it looks like: in "--addr -1" the -1 becomes
                // the value, and parse_u32 refuses it later.
                values_[a] = argv[++i];
            } else {
                fail("unknown argument '" + a + "'");
            }
        }
    }

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> get(const std::string& name) const
    {
        auto it = values_.find(name);
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }
    // For options a subcommand cannot do without: absence ends the run through fail instead of
    // returning an empty string.
    std::string need(const std::string& name) const
    {
        auto v = get(name);
        if (!v)
            fail("missing " + name);
        return *v;
    }

private:
    // Keyed by the long name with its dashes. A flag is stored with an empty value, so presence is
    // what counts for it.
    std::map<std::string, std::string> values_;
};

bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path + ": " + std::strerror(errno));
    bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        fail("cannot read " + path);
    return data;
}

// Writes a temporary file beside path and renames it, so that path is
// either the old file or the whole new one.
void write_file(const std::string& path, const bytes& data)
{
    std::string tmp = path + ".tmpXXXXXX";
    // mkstemp replaces the six X characters in place, so it needs a writable, null-terminated copy
    // of the name.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        fail("cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < data.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from what is done; an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += size_t(n);
    }
    // mkstemp creates the file readable by its owner only, and the rename keeps that mode, so the
    // usual 0644 is set first.
    bool ok = done == data.size() && fchmod(fd, 0644) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(name.data(), path.c_str()) != 0) {
        // The reason is saved before the clean-up, because remove may change errno.
        std::string why = std::strerror(errno);
        std::remove(name.data());
        fail("cannot write " + path + ": " + why);
    }
}

// Base 0 lets the prefix choose: "0x10" is 16, "16" is 16 and "020" is 16 too, as octal.
uint32_t parse_u32(const std::string& text, const std::string& what)
{
    // strtoull accepts a minus sign and wraps the value round, so a signed number has to be
    // refused before the call.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        fail("bad " + what + " '" + text + "'");
    errno = 0;
    char* end = nullptr;
    // The result is wider than 32 bits, which lets 0x100000000 be seen as too large instead of
    // being cut to 0. Text left behind the number, as in "0xzz", shows up at end.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xffffffffull)
        fail("bad " + what + " '" + text + "'");
    return uint32_t(v);
}

// Packs the major number into the upper half and the minor into the lower: "1.3" becomes
// 0x00010003.
uint32_t parse_version(const std::string& text)
{
    unsigned major = 0, minor = 0;
    char tail = 0;
    // The count must be exactly 2: a third conversion means that text follows the minor number.
    // Five digits at most keep the values from overflowing, so 70000 is read whole and then
    // refused. The character check stops the signs and spaces that %u would accept.
    if (std::sscanf(text.c_str(), "%5u.%5u%c", &major, &minor, &tail) != 2 || major > 0xffff || minor > 0xffff ||
        text.find_first_not_of("0123456789.") != std::string::npos)
        fail("bad version '" + text + "' (MAJOR.MINOR, each 0-65535)");
    uint32_t v = major << 16 | minor;
    if (v == 0)
        fail("version 0.0 is not a valid version");
    return v;
}

// Expects month in 1 to 12, as it indexes the table with month - 1; the caller checks this first.
unsigned days_in_month(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 and 2012 are leap years, 1900 and 2015 are not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

uint32_t parse_date(const std::string& text)
{
    unsigned year = 0, month = 0, day = 0;
    char tail = 0;
    // The length check forces the leading zeros, so "2013-8-21" fails. The month is tested before
    // days_in_month is called, and the order of the conditions keeps its table index in range.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3 ||
        year == 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        fail("bad date '" + text + "' (YYYY-MM-DD)");
    return part_date(year, month, day);
}

// The date is taken in UTC, so the result does not depend on the time zone of the building
// machine.
uint32_t today()
{
    std::time_t now = std::time(nullptr);
    // SOURCE_DATE_EPOCH is the common convention for reproducible builds: with it set, the same
    // input gives the same header date on any day.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"))
        now = std::time_t(std::strtoll(epoch, nullptr, 10));
    std::tm tm{};
    gmtime_r(&now, &tm);
    return part_date(uint32_t(tm.tm_year + 1900), uint32_t(tm.tm_mon + 1), uint32_t(tm.tm_mday));
}

uint32_t crc_of(const uint8_t* p, size_t len)
{
    return uint32_t(crc32(0, p, uInt(len)));
}

bytes make_part_image(const bytes& payload, uint32_t addr, uint32_t version, uint32_t date, uint32_t flags)
{
    // img_len is a 32-bit field; the bound also leaves room for the header, so header plus payload
    // still fits 32 bits.
    if (payload.size() > 0xffffffffull - PART_IMAGE_HEADER_SIZE)
        fail("payload of " + std::to_string(payload.size()) + " bytes is too large for img_len");
    return build_part_image(payload, addr, version, date, flags);
}

// The number of bytes that gzip data inflates to; fails unless the data
// is one gzip stream that inflates whole, to its last byte.
uint64_t inflated_size(const bytes& gz, const std::string& name)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        fail("cannot inflate " + name);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = uInt(gz.size());
    static uint8_t out[1 << 16];
    int rc;
    do {
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK);
    const uint64_t total = z.total_out;
    const size_t left = z.avail_in;
    const std::string why = rc == Z_BUF_ERROR ? "it ends early" : z.msg != nullptr ? z.msg : "error " + std::to_string(rc);
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        fail(name + " is gzip data that does not inflate whole (" + why + ")");
    if (left != 0)
        fail(name + " has " + std::to_string(left) + " bytes behind its gzip data");
    return total;
}

// A loaded image lies in DRAM from its load address on, for as many bytes
// as the bootloader places there.
void check_load_range(uint32_t addr, uint64_t loaded)
{
    if (addr >= DRAM_BASE && addr < DRAM_END && loaded <= DRAM_END - addr)
        return;
    char what[160];
    std::snprintf(what, sizeof what,
                  "load address 0x%08x with %llu bytes to place lies outside DRAM (0x%08x-0x%08x); --no-load for "
                  "an image that is not loaded",
                  addr, static_cast<unsigned long long>(loaded), DRAM_BASE, DRAM_END - 1);
    fail(what);
}

// The programmer's code starts with its vector table, whose reset slot is
// a load of the PC (ldr pc, [pc, #imm]) or a branch.
bool starts_with_reset_vector(const bytes& code)
{
    if (code.size() < 4)
        return false;
    const uint32_t w = le32_read(code.data());
    return (w & 0xfffff000u) == 0xe59ff000u || (w & 0xff000000u) == 0xea000000u;
}

// Without options the version is 1.0 and the date is today's. Both are settled before the callers
// read their input file, so a bad value is reported first.
void version_and_date(const options& o, uint32_t* version, uint32_t* date)
{
    *version = o.has("--version") ? parse_version(*o.get("--version")) : 0x00010000u;
    *date = o.has("--date") ? parse_date(*o.get("--date")) : today();
}

int cmd_part(int argc, char** argv)
{
    options o(argc, argv, {"--payload", "--addr", "--version", "--date"}, {"--gzip", "--no-load"});
    std::string out = o.need("--out");
    uint32_t addr = parse_u32(o.need("--addr"), "address");
    uint32_t version, date;
    version_and_date(o, &version, &date);
    bytes payload = read_file(o.need("--payload"));
    if (payload.empty())
        fail(*o.get("--payload") + " is empty");
    uint32_t flags = 0;
    uint64_t loaded = payload.size();
    if (o.has("--gzip")) {
        if (payload.size() < 18 || payload[0] != 0x1f || payload[1] != 0x8b)
            fail(*o.get("--payload") + " is not gzip data");
        loaded = inflated_size(payload, *o.get("--payload"));
        flags |= PART_FLAG_GZIP;
    }
    if (o.has("--no-load"))
        flags |= PART_FLAG_NO_LOAD;
    else
        check_load_range(addr, loaded);
    write_file(out, make_part_image(payload, addr, version, date, flags));
    return 0;
}

int cmd_bst(int argc, char** argv)
{
    options o(argc, argv, {"--code", "--version", "--date"}, {});
    std::string out = o.need("--out");
    uint32_t version, date;
    version_and_date(o, &version, &date);
    bytes code = read_file(o.need("--code"));
    if (code.empty())
        fail(*o.get("--code") + " is empty");
    // Header, parameter block and code together must fit the first stage's partition; filling it
    // exactly is allowed.
    const size_t partition = PART_PACKED_BYTES[PART_ID_BST];
    if (PART_IMAGE_HEADER_SIZE + BOOT_PARAM_BLOCK_SIZE + code.size() > partition)
        fail("first-stage image of " + std::to_string(PART_IMAGE_HEADER_SIZE + BOOT_PARAM_BLOCK_SIZE + code.size()) +
             " bytes does not fit its partition of " + std::to_string(partition));
    // The block comes first in the payload, so img_len and the CRC cover it as well. Its own
    // length field counts the code alone.
    bytes payload(BOOT_PARAM_BLOCK_SIZE);
    boot_param_block_store(boot_param_block_for(uint32_t(code.size()), BST_LOAD_ADDR), payload.data());
    payload.insert(payload.end(), code.begin(), code.end());
    // The boot ROM places the first stage; mem_addr is carried, not used.
    write_file(out, make_part_image(payload, FWPROG_LOAD_ADDR, version, date, 0));
    return 0;
}

// A carried image: a header with the image magic and exactly img_len bytes
// of payload behind it. Header checks beyond that are the programmer's.
bytes read_part_image(const std::string& path)
{
    bytes img = read_file(path);
    if (img.size() < PART_IMAGE_HEADER_SIZE)
        fail(path + " is too short for a partition image");
    auto h = record_load<part_image_header>(img.data());
    if (h.magic.get() != PART_IMAGE_MAGIC)
        fail(path + " is not a partition image (wrong magic)");
    // The sum is made in 64 bits, since a header with an img_len near 0xffffffff would wrap in 32
    // and could match a short file.
    if (img.size() != PART_IMAGE_HEADER_SIZE + uint64_t(h.img_len.get()))
        fail(path + " holds " + std::to_string(img.size() - PART_IMAGE_HEADER_SIZE) +
             " payload bytes, its header says " + std::to_string(h.img_len.get()));
    return img;
}

// The option names come from the fw_images table, so a new entry there is accepted here without
// further change; the text in usage is separate.
std::string image_option(unsigned i)
{
    return std::string("--") + fw_images[i].name;
}

std::vector<std::string> image_options()
{
    std::vector<std::string> v;
    for (unsigned i = 0; i < FW_IMAGES; ++i)
        v.push_back(image_option(i));
    return v;
}

// Rounds up to the next multiple, with a not zero; it need not be a power of two. align_up(4094,
// 4) is 4097 / 4 * 4 = 4096.
size_t align_up(size_t v, size_t a)
{
    return (v + a - 1) / a * a;
}

// Appends the carried images at multiples of align and returns their ranges.
void place_images(const options& o, bytes* out, fw_range ranges[FW_IMAGES], size_t align)
{
    for (unsigned i = 0; i < FW_IMAGES; ++i) {
        ranges[i] = {};
        auto path = o.get(image_option(i));
        if (!path)
            continue;
        bytes img = read_part_image(*path);
        const uint8_t id = fw_images[i].part_id;
        const uint32_t img_len = record_load<part_image_header>(img.data()).img_len.get();
        if (img_len > PART_PACKED_BYTES[id])
            fail(*path + " holds " + std::to_string(img_len) + " payload bytes, more than the " + fw_images[i].name +
                 " partition's " + std::to_string(PART_PACKED_BYTES[id]));
        size_t begin = align_up(out->size(), align);
        out->resize(begin, 0);
        out->insert(out->end(), img.begin(), img.end());
        if (out->size() > 0x7fffffffu)
            fail("the images do not fit 32-bit offsets");
        ranges[i].begin.set(uint32_t(begin));
        ranges[i].end.set(uint32_t(out->size()));
    }
}

// The partition layout on the board's SPI flash, carried in the table.
void fill_layout(fw_header* h)
{
    for (unsigned i = 0; i < FW_HEADER_EXTENTS; ++i) {
        h->extents[i].start_sector.set(PART_SPI_FLASH.parts[i].start_sector);
        h->extents[i].sectors.set(PART_SPI_FLASH.parts[i].sectors);
    }
    // The packed partitions, then the sizes of prf and cal as the table
    // carries them, then two zero words.
    const uint32_t sizes[FW_HEADER_SIZES] = {
        PART_PACKED_BYTES[0], PART_PACKED_BYTES[1], PART_PACKED_BYTES[2], PART_PACKED_BYTES[3],
        PART_PACKED_BYTES[4], PART_PACKED_BYTES[5], PART_PACKED_BYTES[6], PART_PACKED_BYTES[7],
        PART_PACKED_BYTES[8], PART_PRF_BYTES,       PART_CAL_BYTES,       0,
        0};
    for (unsigned i = 0; i < FW_HEADER_SIZES; ++i)
        h->part_sizes[i].set(sizes[i]);
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned w = 0; w < 4; ++w)
            h->records[r][w].set(fw_header_records[r][w]);
}

int cmd_fwprog(int argc, char** argv)
{
    std::vector<std::string> valued = image_options();
    valued.push_back("--code");
    options o(argc, argv, valued, {});
    std::string out_path = o.need("--out");
    bytes out = read_file(o.need("--code"));
    if (out.empty())
        fail(*o.get("--code") + " is empty");
    if (!starts_with_reset_vector(out))
        fail(*o.get("--code") + " is not a programmer's ARM code (no reset vector at its start)");
    // The trailer lies where the programmer's linked image ends.
    size_t trailer_at = align_up(out.size(), 4);
    out.resize(trailer_at + sizeof(fwprog_trailer), 0);
    fw_header h{};
    place_images(o, &out, h.image_ranges, FW_IMAGE_ALIGN);
    h.marker.set(FW_HEADER_MARKER);
    fill_layout(&h);
    out.resize(align_up(out.size(), 4), 0);
    size_t header_at = out.size();
    out.resize(header_at + sizeof h);
    record_store(h, out.data() + header_at);
    if (out.size() > FWPROG_IMAGE_MAX)
        fail("programmer image of " + std::to_string(out.size()) + " bytes exceeds its limit of " +
             std::to_string(FWPROG_IMAGE_MAX));
    fwprog_trailer t{};
    t.tag.set(FWPROG_TRAILER_TAG);
    t.image_len.set(uint32_t(out.size()));
    record_store(t, out.data() + trailer_at);
    write_file(out_path, out);
    return 0;
}

int cmd_container(int argc, char** argv)
{
    options o(argc, argv, image_options(), {});
    std::string out_path = o.need("--out");
    bytes out(FW_CONTAINER_TABLE_SIZE, 0);
    fw_container_table t{};
    place_images(o, &out, t.image_ranges, 4);
    // An unchanged size means that no image was placed, since each one adds at least its header.
    if (out.size() == FW_CONTAINER_TABLE_SIZE)
        fail("a firmware container needs at least one image");
    record_store(t, out.data());
    write_file(out_path, out);
    return 0;
}

// The caller guarantees a whole header at p; avail counts the bytes from p to the end of the file.
// The payload may be shorter than the header claims, and the CRC is computed only when all of it
// is there.
void show_header(const uint8_t* p, size_t avail, const char* indent)
{
    auto h = record_load<part_image_header>(p);
    uint32_t len = h.img_len.get();
    uint32_t v = h.ver_num.get(), d = h.ver_date.get();
    std::printf("%scrc32:    0x%08x", indent, h.crc32.get());
    if (PART_IMAGE_HEADER_SIZE + uint64_t(len) <= avail)
        std::printf(" (%s)\n", crc_of(p + PART_IMAGE_HEADER_SIZE, len) == h.crc32.get() ? "payload matches"
                                                                                        : "payload DIFFERS");
    else
        std::printf(" (payload cut short)\n");
    std::printf("%sversion:  %u.%u\n", indent, v >> 16, v & 0xffff);
    std::printf("%sdate:     %04u-%02u-%02u\n", indent, d >> 16, (d >> 8) & 0xff, d & 0xff);
    std::printf("%simg_len:  %u\n", indent, len);
    std::printf("%smem_addr: 0x%08x\n", indent, h.mem_addr.get());
    std::printf("%sflag:     0x%08x%s%s\n", indent, h.flag.get(), h.flag.get() & PART_FLAG_NO_LOAD ? " no-load" : "",
                h.flag.get() & PART_FLAG_GZIP ? " gzip" : "");
    std::printf("%smagic:    0x%08x%s\n", indent, h.magic.get(), h.magic.get() == PART_IMAGE_MAGIC ? "" : " (WRONG)");
}

// base is subtracted from each offset to get a position in file; both callers pass 0, as their
// offsets count from the file's start.
void show_ranges(const bytes& file, const fw_range* ranges, size_t base)
{
    for (unsigned i = 0; i < FW_IMAGES; ++i) {
        int32_t len = fw_range_length(ranges[i]);
        if (len <= 0)
            continue;
        uint32_t begin = ranges[i].begin.get(), end = ranges[i].end.get();
        std::printf("%s: 0x%08x-0x%08x (%d bytes)\n", fw_images[i].name, begin, end, len);
        // begin is compared with base first, so the later subtraction cannot wrap. The last test
        // makes sure that a whole header can be read.
        if (begin < base || end > file.size() + base || begin - base + PART_IMAGE_HEADER_SIZE > file.size())
            std::printf("  lies outside the file\n");
        else
            show_header(file.data() + (begin - base), file.size() - (begin - base), "  ");
    }
}

bool holds_part_image(const bytes& f)
{
    return f.size() >= PART_IMAGE_HEADER_SIZE && record_load<part_image_header>(f.data()).magic.get() ==
                                                     PART_IMAGE_MAGIC;
}

// Tries the formats from the surest sign to the weakest: a magic at the start, a marker in the
// last record, and finally the container table, which has no marker and is judged by its ranges.
int cmd_show(int argc, char** argv)
{
    if (argc != 1)
        fail("show takes one file");
    bytes f = read_file(argv[0]);
    if (holds_part_image(f)) {
        std::printf("partition image, %zu bytes\n", f.size());
        show_header(f.data(), f.size(), "  ");
        return 0;
    }
    if (f.size() >= sizeof(fw_header)) {
        auto h = record_load<fw_header>(f.data() + f.size() - sizeof(fw_header));
        if (h.marker.get() == FW_HEADER_MARKER) {
            std::printf("programmer image, %zu bytes, carried images:\n", f.size());
            show_ranges(f, h.image_ranges, 0);
            return 0;
        }
    }
    if (f.size() >= FW_CONTAINER_TABLE_SIZE) {
        auto t = record_load<fw_container_table>(f.data());
        bool any = false, placed = true;
        for (const auto& r : t.image_ranges) {
            if (fw_range_length(r) <= 0)
                continue;
            any = true;
            // Every range in use must lie behind the table and inside the file, so one bad range
            // rejects the whole file as a container.
            placed = placed && r.begin.get() >= FW_CONTAINER_TABLE_SIZE && r.end.get() <= f.size();
        }
        if (any && placed) {
            std::printf("firmware container, %zu bytes, images:\n", f.size());
            show_ranges(f, t.image_ranges, 0);
            return 0;
        }
    }
    fail(std::string(argv[0]) + " is not a partition image, programmer image or firmware container");
}

void usage(FILE* to)
{
    std::fputs("usage: kestrel-image part --payload FILE --addr ADDR [--version MAJOR.MINOR]\n"
               "                          [--date YYYY-MM-DD] [--gzip] [--no-load] -o OUT\n"
               "       kestrel-image bst --code FILE [--version MAJOR.MINOR] [--date YYYY-MM-DD] -o OUT\n"
               "       kestrel-image fwprog --code PROGRAMMER.bin [--bst IMG] [--bld IMG] [--pba IMG]\n"
               "                          [--pri IMG] [--rmd IMG] [--rom IMG] [--dsp IMG] -o OUT\n"
               "       kestrel-image container [--bst IMG] ... [--dsp IMG] -o OUT\n"
               "       kestrel-image show FILE\n",
               to);
}

}  // namespace

// Exit status 2 stands for wrong usage of the command itself and 1 for a refusal by a subcommand.
// Subcommands get their arguments without the program's and their own name.
int main(int argc, char** argv)
{
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help") {
        usage(stdout);
        return 0;
    }
    static const std::map<std::string, int (*)(int, char**)> commands = {
        {"part", cmd_part}, {"bst", cmd_bst}, {"fwprog", cmd_fwprog}, {"container", cmd_container}, {"show", cmd_show}};
    auto it = commands.find(cmd);
    if (it == commands.end()) {
        std::fprintf(stderr, "kestrel-image: unknown command '%s'\n", cmd.c_str());
        usage(stderr);
        return 2;
    }
    try {
        return it->second(argc - 2, argv + 2);
    } catch (const bad_input& e) {
        std::fprintf(stderr, "kestrel-image: %s\n", e.what());
        return 1;
    }
}
