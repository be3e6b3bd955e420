#pragma once
// A clock standing still at one instant, for benchmarks that fix "now".
#include "util/time.hpp"

namespace bench_support {

class FixedClock final : public util::time::Clock {
public:
    explicit FixedClock(util::time::Instant now) : now_(now) {}
    util::time::Instant now() const override { return now_; }
    util::time::Mono monotonic() const override { return util::time::Mono{}; }

private:
    util::time::Instant now_;
};

}  // namespace bench_support
