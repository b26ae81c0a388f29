// setenv: changes one boot or network parameter of the partition table's
// device block.
#include <cstddef>
#include <cstring>

#include "bootloader/cmd.h"
#include "bootloader/net/net.h"
#include "programmer/ptb.h"
#include "platform/uart.h"
#include "platform/util.h"

namespace {

// Chooses both how parse_value checks the text and how store writes it. text and joined go from
// argv straight into the field; the other kinds pass through parsed.
enum class kind { text, boolean, joined, mac, ipv4, number };

// One row per parameter. For kinds that go through parsed, size must not exceed its six bytes,
// because store copies size bytes from there.
struct param {
    const char* name;
    kind k;
    size_t offset;  // in the device block
    size_t size;
};

// Expands to two initializers, so it fills offset and size of a row together.
#define PTB_DEV_FIELD(field) offsetof(ptb_dev, field), sizeof(ptb_dev::field)

// In the order the name is looked up.
constexpr param kParams[] = {
    {"sn", kind::text, PTB_DEV_FIELD(sn)},
    {"usbdl_mode", kind::boolean, PTB_DEV_FIELD(usbdl_mode)},
    {"auto_boot", kind::boolean, PTB_DEV_FIELD(auto_boot)},
    {"cmdline", kind::joined, PTB_DEV_FIELD(cmdline)},
    {"eth_mac", kind::mac, PTB_DEV_FIELD(eth_mac)},
    {"lan_ip", kind::ipv4, PTB_DEV_FIELD(lan_ip)},
    {"lan_mask", kind::ipv4, PTB_DEV_FIELD(lan_mask)},
    {"lan_gw", kind::ipv4, PTB_DEV_FIELD(lan_gw)},
    {"auto_dl", kind::boolean, PTB_DEV_FIELD(auto_dl)},
    {"tftpd", kind::ipv4, PTB_DEV_FIELD(tftpd)},
    {"pri_addr", kind::number, PTB_DEV_FIELD(pri_addr)},
    {"pri_file", kind::text, PTB_DEV_FIELD(pri_file)},
    {"pri_comp", kind::boolean, PTB_DEV_FIELD(pri_comp)},
    {"rmd_addr", kind::number, PTB_DEV_FIELD(rmd_addr)},
    {"rmd_file", kind::text, PTB_DEV_FIELD(rmd_file)},
    {"rmd_comp", kind::boolean, PTB_DEV_FIELD(rmd_comp)},
    {"dsp_addr", kind::number, PTB_DEV_FIELD(dsp_addr)},
    {"dsp_file", kind::text, PTB_DEV_FIELD(dsp_file)},
    {"dsp_comp", kind::boolean, PTB_DEV_FIELD(dsp_comp)},
};

#undef PTB_DEV_FIELD

// Matches the exact spelling, case included: AUTO_BOOT is not found. Returns null for an unknown
// name.
const param* find_param(const char* name)
{
    for (const param& p : kParams) {
        if (std::strcmp(p.name, name) == 0)
            return &p;
    }
    return nullptr;
}

int refuse(const char* message, int code)
{
    uart_puts(message);
    return code;
}

// The value's bytes, parsed before the table is read.
struct parsed {
    // Six bytes fit a MAC address, the longest parsed value; addresses and numbers use four, a
    // boolean one.
    uint8_t bytes[6];
};

int parse_value(const param& p, const char* value, parsed* out)
{
    switch (p.k) {
    // Just the exact text "1" sets the flag; "yes" and "01" store 0 and are not refused.
    case kind::boolean: out->bytes[0] = std::strcmp(value, "1") == 0 ? 1 : 0; return 0;
    case kind::mac:
        if (parse_mac_addr(value, out->bytes) < 0)
            return refuse("hwaddr error!\r\n", -2);
        return 0;
    case kind::ipv4:
        if (parse_ipv4(value, out->bytes) < 0)
            return refuse("IP addr error!\r\n", -2);
        return 0;
    case kind::number: {
        uint32_t v = 0;
        if (str_to_u32(value, &v) != 0)
            return refuse("incorrect value!\r\n", -2);
        // Stored low byte first whatever the CPU's byte order: 0xc0100000 becomes 00 00 10 c0.
        for (int i = 0; i < 4; ++i)
            out->bytes[i] = uint8_t(v >> (8 * i));
        return 0;
    }
    case kind::text:
    case kind::joined: return 0;
    }
    return 0;
}

void store(const param& p, int argc, char** argv, const parsed& value, uint8_t* field)
{
    switch (p.k) {
    case kind::text:
        // Up to and including the NUL; a full field keeps no NUL.
        for (size_t i = 0; i < p.size; ++i) {
            field[i] = uint8_t(argv[2][i]);
            if (argv[2][i] == '\0')
                break;
        }
        break;
    // The words start at argv[2]. With none given the count is 0, which empties the command line.
    case kind::joined: join_args(reinterpret_cast<char*>(field), uint32_t(p.size), argc - 2, argv + 2); break;
    default: std::memcpy(field, value.bytes, p.size); break;
    }
}

}  // namespace

// The value is checked before the table is loaded, so a bad one costs no access to the medium.
// After that the order is load, repair, store, save. argv[2] is used even when argc is 2, so the
// caller must keep it readable as an empty string; "setenv pri_file" relies on this to clear the
// name.
int cmd_setenv(int argc, char** argv)
{
    const param* p = argc < 2 ? nullptr : find_param(argv[1]);
    if (p == nullptr)
        return refuse("Type 'help setenv' for help\r\n", -1);
    parsed value = {};
    if (int r = parse_value(*p, argv[2], &value))
        return r;

    ptb table;
    // Load and save errors are passed on as the command's own code, after the message.
    int r = ptb_load(&table);
    if (r < 0)
        return refuse("PTB load error!\r\n", r);
    // A damaged block gets its defaults first, so the value set here is the
    // one that the save keeps.
    if (table.dev.magic.get() != PTB_MAGIC)
        ptb_dev_reset(&table);
    store(*p, argc, argv, value, reinterpret_cast<uint8_t*>(&table.dev) + p->offset);
    r = ptb_save(&table);
    if (r < 0)
        return refuse("PTB save error!\r\n", r);
    return 0;
}
