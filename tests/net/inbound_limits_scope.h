#pragma once

#include "net/inbound_limits.h"

namespace vorlyn::test {

// The process's inbound limits set for a test's life; the earlier ones come back afterwards.
class ScopedInboundLimits {
public:
    explicit ScopedInboundLimits(const InboundLimits& limits) : saved_(CurrentInboundLimits()) {
        SetInboundLimits(limits);
    }
    ~ScopedInboundLimits() { SetInboundLimits(saved_); }
    ScopedInboundLimits(const ScopedInboundLimits&) = delete;
    ScopedInboundLimits& operator=(const ScopedInboundLimits&) = delete;

private:
    InboundLimits saved_;
};

}  // namespace vorlyn::test
