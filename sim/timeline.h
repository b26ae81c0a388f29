// The timed models of a board in one place: each is brought to the board's
// time as it passes. A lazy model's next change is kept from one query to
// the next, and its advance_to runs only once that change is due.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

class Timeline {
public:
    void add(Timed& model) { slots_.push_back({&model, 0}); }

    // Every model, in the order added, as of now_ns.
    void advance_to(uint64_t now_ns)
    {
        for (Slot& s : slots_) {
            Timed& m = *s.model;
            if (!m.lazy_) {
                m.advance_to(now_ns);
                continue;
            }
            refresh(s, now_ns);
            if (s.next <= now_ns || m.sample_) {
                m.sample_ = false;
                m.advance_to(now_ns);
                s.next = m.next_change_ns(now_ns);
            } else if (m.now_field_ != nullptr) {
                *m.now_field_ = now_ns;
            }
        }
    }

    // The earliest next change of a model (UINT64_MAX: none scheduled).
    uint64_t next_change(uint64_t now_ns)
    {
        uint64_t next = UINT64_MAX;
        for (Slot& s : slots_) {
            uint64_t n;
            if (s.model->lazy_) {
                // A change that has come is asked again, as the clock may
                // have moved without the model.
                if (s.next <= now_ns)
                    s.model->stale_ = true;
                refresh(s, now_ns);
                n = s.next;
            } else {
                n = s.model->next_change_ns(now_ns);
            }
            next = n < next ? n : next;
        }
        return next;
    }

private:
    struct Slot {
        Timed* model;
        uint64_t next;
    };

    static void refresh(Slot& s, uint64_t now_ns)
    {
        if (s.model->stale_) {
            s.model->stale_ = false;
            s.next = s.model->next_change_ns(now_ns);
        }
    }

    std::vector<Slot> slots_;
};

}  // namespace sim
