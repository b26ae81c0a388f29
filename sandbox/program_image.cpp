/*
 * Judges a programmer image by its own bytes, and a finished programming by the result block it
 * leaves. The search for an image at the start of a longer buffer takes a length from a trailer
 * and accepts it only if the full check finds no fault in that many bytes. Faults come back as
 * text, and an empty string means none.
 */
#include "sandbox/program_image.h"

#include <algorithm>

#include "formats/fw_header.h"
#include "formats/le_bytes.h"

namespace sandbox {

std::string programmer_image_fault(const std::vector<uint8_t>& data)
{
    const size_t size = data.size();
    // Also keeps the subtraction for table_at from wrapping.
    if (size < sizeof(fwprog_trailer) + sizeof(fw_header))
        return "too short";
    if (size > FWPROG_IMAGE_MAX)
        return "larger than a programmer image can be";
    const size_t table_at = size - sizeof(fw_header);
    auto table = record_load<fw_header>(data.data() + table_at);
    if (table.marker.get() != FW_HEADER_MARKER)
        return "no image table at its end";
    bool trailer = false;
    // The tag alone is not enough: the trailer must name the exact size, and it must end before
    // the table.
    for (size_t at = 0; at + sizeof(fwprog_trailer) <= table_at && !trailer; at += 4) {
        auto t = record_load<fwprog_trailer>(data.data() + at);
        trailer = t.tag.get() == FWPROG_TRAILER_TAG && t.image_len.get() == size;
    }
    if (!trailer)
        return "no trailer naming its length";
    for (const fw_range& r : table.image_ranges)
        if (fw_range_length(r) > 0 && r.end.get() > table_at)
            return "a carried image lies outside it";
    return {};
}

std::optional<uint32_t> programmer_image_at(const uint8_t* data, size_t avail)
{
    const size_t limit = std::min<size_t>(avail, FWPROG_IMAGE_MAX);
    for (size_t at = 0; at + sizeof(fwprog_trailer) <= limit; at += 4) {
        auto t = record_load<fwprog_trailer>(data + at);
        uint32_t len = t.image_len.get();
        // A trailer must lie inside the length it names, and that length inside the buffer;
        // otherwise the search goes on.
        if (t.tag.get() != FWPROG_TRAILER_TAG || len > limit || len < at + sizeof(fwprog_trailer))
            continue;
        if (programmer_image_fault(std::vector<uint8_t>(data, data + len)).empty())
            return len;
    }
    return std::nullopt;
}

std::string programmer_result_fault(const uint8_t* block)
{
    auto report = record_load<fwprog_report>(block);
    if (report.magic.get() != FWPROG_REPORT_MAGIC)
        return "the programmer left no result block";
    std::string failed;
    // The top byte of a word marks failure: 0x01000000 names its image, 0x00ffffff does not.
    for (unsigned i = 0; i < FWPROG_REPORT_WORDS; ++i)
        if (report.words[i].get() >> 24 != 0)
            failed += (failed.empty() ? "" : ", ") + std::string(fwprog_report_names[i]);
    return failed.empty() ? failed : "the programmer failed to program " + failed;
}

}  // namespace sandbox
