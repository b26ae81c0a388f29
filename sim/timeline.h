// The timed models of a board in one place: each is brought to the board's
// time as it passes. A lazy model's next change is kept from one query to
// the next, and its advance_to runs only once that change is due; while no
// lazy model is due and none has moved, a pass only stores the time in the
// lazy models and advances the eager ones.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

class Timeline {
public:
    Timeline() = default;
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    void add(Timed& model)
    {
        model.flags_ = &flags_;
        slots_.push_back({&model, 0});
        flags_.members = flags_.moved = true;
    }

    // Every model, in the order added, as of now_ns.
    void advance_to(uint64_t now_ns)
    {
        if (!flags_.moved && now_ns < earliest_) {
            for (uint64_t* f : now_fields_)
                *f = now_ns;
            for (Timed* m : eager_)
                m->advance_to(now_ns);
            return;
        }
        flags_.moved = false;
        uint64_t earliest = UINT64_MAX;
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
            earliest = s.next < earliest ? s.next : earliest;
        }
        settle(earliest);
    }

    // The earliest next change of a model (UINT64_MAX: none scheduled).
    uint64_t next_change(uint64_t now_ns)
    {
        if (flags_.moved || earliest_ <= now_ns) {
            bool sample = false;
            uint64_t earliest = UINT64_MAX;
            for (Slot& s : slots_) {
                if (!s.model->lazy_)
                    continue;
                // A change that has come is asked again, as the clock may
                // have moved without the model.
                if (s.next <= now_ns)
                    s.model->stale_ = true;
                refresh(s, now_ns);
                sample = sample || s.model->sample_;
                earliest = s.next < earliest ? s.next : earliest;
            }
            // A sample still to take keeps the next pass on its full way.
            flags_.moved = sample;
            settle(earliest);
        }
        uint64_t next = earliest_;
        for (const Timed* m : eager_) {
            uint64_t n = m->next_change_ns(now_ns);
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

    // Keeps the lazy models' earliest change and the lists of the short pass.
    void settle(uint64_t earliest)
    {
        earliest_ = earliest;
        if (flags_.members) {
            flags_.members = false;
            now_fields_.clear();
            eager_.clear();
            for (const Slot& s : slots_) {
                if (!s.model->lazy_)
                    eager_.push_back(s.model);
                else if (s.model->now_field_ != nullptr)
                    now_fields_.push_back(s.model->now_field_);
            }
        }
    }

    std::vector<Slot> slots_;
    TimelineFlags flags_;
    uint64_t earliest_ = 0;
    std::vector<uint64_t*> now_fields_;
    std::vector<Timed*> eager_;
};

}  // namespace sim
