// Making a partition image: the header the build puts in front of a
// payload. Shared by the image tool and the tests that need images.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "formats/part_image.h"

inline std::vector<uint8_t> build_part_image(const std::vector<uint8_t>& payload, uint32_t addr, uint32_t version,
                                             uint32_t date, uint32_t flags)
{
    part_image_header h{};
    h.crc32.set(uint32_t(crc32(0, payload.data(), uInt(payload.size()))));
    h.ver_num.set(version);
    h.ver_date.set(date);
    h.img_len.set(uint32_t(payload.size()));
    h.mem_addr.set(addr);
    h.flag.set(flags);
    h.magic.set(PART_IMAGE_MAGIC);
    std::vector<uint8_t> out(PART_IMAGE_HEADER_SIZE);
    record_store(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
