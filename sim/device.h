// A memory-mapped model on the simulated bus.
#pragma once

#include <cstdint>

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    // offset is relative to the device's base; width is 1, 2 or 4 bytes.
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, unsigned width, uint32_t value) = 0;
    virtual void reset() {}

    // Word access for tests and other models.
    uint32_t read32(uint32_t offset) { return read(offset, 4); }
    void write32(uint32_t offset, uint32_t value) { write(offset, 4, value); }
};

// What a timeline's models tell it between its passes.
struct TimelineFlags {
    bool moved = true;    // a next change or a sampled input may have moved
    bool members = true;  // a model turned lazy or eager
};

// A model whose state changes with time (timers, busy flags, character times).
class Timed {
public:
    virtual ~Timed() = default;
    virtual void advance_to(uint64_t now_ns) = 0;
    // The earliest time after now at which the model changes by itself (an
    // interrupt, a status bit, a byte arriving); UINT64_MAX when it waits for
    // the firmware. The default, now, means it may change at any moment.
    virtual uint64_t next_change_ns(uint64_t now_ns) const { return now_ns; }

protected:
    // Declares that, before its next change, advance_to only stores the time
    // in *now (null: the model keeps no time). A timeline then stores it
    // there itself and calls advance_to only when the model is due. Such a
    // model calls rescheduled() whenever its next change may move other than
    // in advance_to: a register access, a back door.
    void advance_lazily(uint64_t* now)
    {
        lazy_ = true;
        now_field_ = now;
        changed_members();
    }
    // Back to advance_to on every pass.
    void advance_eagerly()
    {
        lazy_ = false;
        changed_members();
    }
    void rescheduled()
    {
        stale_ = true;
        if (flags_ != nullptr)
            flags_->moved = true;
    }
    // An input that advance_to samples has moved: the next pass calls it.
    void sample_next_pass()
    {
        sample_ = true;
        if (flags_ != nullptr)
            flags_->moved = true;
    }

private:
    friend class Timeline;
    void changed_members()
    {
        if (flags_ != nullptr)
            flags_->members = flags_->moved = true;
    }

    bool lazy_ = false;
    bool stale_ = true;
    bool sample_ = false;
    uint64_t* now_field_ = nullptr;
    TimelineFlags* flags_ = nullptr;
};

}  // namespace sim
