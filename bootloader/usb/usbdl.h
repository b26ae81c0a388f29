// The download protocol on the bulk pair: command packets, 16-byte
// responses and raw data, carried by the polling loop usb_task.
#pragma once

#include <cstdint>

#include "bootloader/usb/udc.h"
#include "platform/memory_map.h"

inline constexpr uint32_t USBDL_CMD_SIGNATURE = 0x55434d44u;
inline constexpr uint32_t USBDL_RSP_SIGNATURE = 0x55525350u;

enum usbdl_cmd_code : uint32_t {
    USBDL_CMD_SET = 0,
    USBDL_CMD_RECV = 1,
    USBDL_CMD_GET = 2,
    USBDL_CMD_SEND = 3,
    USBDL_CMD_PROBE = 4,
};

inline constexpr uint32_t USBDL_FLAG_STOP = 0x01;
inline constexpr uint32_t USBDL_FLAG_RECV_ADDR = 0x02;
inline constexpr uint32_t USBDL_FLAG_EXEC = 0x04;
inline constexpr uint32_t USBDL_FLAG_MEM = 0x08;
inline constexpr uint32_t USBDL_FLAG_DONE = 0x10;
inline constexpr uint32_t USBDL_MEM_READ = 1;
inline constexpr uint32_t USBDL_MEM_WRITE = 2;
inline constexpr uint32_t USBDL_GET_MEMORY = 1;

inline constexpr uint32_t RX_STATE_CMD = 0;
inline constexpr uint32_t RX_STATE_DATA = 1;

// A command packet, read as words from the start of the packet.
struct usbdl_cmd {
    uint32_t signature;
    uint32_t code;
    uint32_t args[4];
};
static_assert(sizeof(usbdl_cmd) == 24);

struct usbdl_rsp {
    uint32_t signature;
    uint32_t status;
    uint32_t value;
    uint32_t crc;
};
static_assert(sizeof(usbdl_rsp) == 16);

inline constexpr uint32_t USBDL_RSP_OK = 0;
inline constexpr uint32_t USBDL_RSP_FAILED = 1;
inline constexpr uint32_t USBDL_RSP_PROBE = 2;

struct usbdl_ctx {
    uint32_t flags;
    uint32_t done;
    uint32_t exec_addr;
    uint32_t total;
    uint32_t send_buf;
    uint32_t send_len;
    uint32_t send_crc;
    uint32_t recv_addr;
    uint32_t recv_len;
    uint32_t expected_crc;
};
static_assert(sizeof(usbdl_ctx) == 40);

extern usbdl_ctx usbdl_context;
extern uint32_t rx_state;
extern uint32_t usbdl_spin_count;
extern uint32_t usbdl_spin_index;
// Receives of this download that failed their CRC or were refused; cleared
// with usbdl_context.
extern uint32_t usbdl_failed_receives;
// Set when the user typed ^X while usb_task had had nothing to serve for a
// second: the task ended, and the download ends as failed. Cleared with
// usbdl_context.
extern uint32_t usbdl_cancelled;

// Where a host may have data land: above the bootloader's own memory, up to
// the end of DRAM.
inline constexpr uint32_t USBDL_AREA_START = BLD_RESERVED_END;

void usbdl_ctx_clear();
// After a bus reset (a new host, or the same one starting over): the ring
// and a transfer under way are dropped, the next packet is a command, and a
// receive that was cut off counts as failed.
void usbdl_new_host();
// Serves the host until a transaction ends, or until ^X on the console
// after a second without a packet (usbdl_cancelled); gives 0.
int usb_task();
void usbdl_handle_rx(volatile usb_req& entry);
void usbdl_cmd_get(const usbdl_cmd& packet);
void usbdl_send_response(uint32_t status, uint32_t value, uint32_t crc);
void usbdl_cmd_set(const usbdl_cmd& packet);
// Gives the address where the first data packet is to land.
uint32_t usbdl_cmd_recv(const usbdl_cmd& packet);
void usbdl_cmd_send();
void usbdl_cmd_probe();
void usbdl_bulk_send_step(volatile usb_req& entry);
void usbdl_spinner();
int usbdl_get_firmware();
