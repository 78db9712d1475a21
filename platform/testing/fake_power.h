#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/power.h"

namespace vorlyn::platform {

// A scripted PowerPlatform for tests: grants or refuses assertions, reports the sources it is
// given and records what it was asked for. Safe to call from several threads.
class FakePowerPlatform final : public PowerPlatform {
public:
    std::expected<std::uint32_t, int> CreateDisplaySleepAssertion(std::string_view name) override;
    bool ReleaseAssertion(std::uint32_t id) override;
    std::vector<PowerSourceDescription> PowerSources() override;
    bool SetCurrentThreadQos(QosClass qos) override;

    // Script. Assertions are granted (ids 1, 2, ...) and classes accepted until told otherwise.
    void RefuseAssertions(int errorCode);
    void GrantAssertions();
    void SetPowerSources(std::vector<PowerSourceDescription> sources);
    void SetQosAccepted(bool accepted);

    // Observations.
    std::size_t CreateCalls() const;
    std::size_t ReleaseCalls() const;
    std::set<std::uint32_t> LiveAssertions() const;
    std::string LastAssertionName() const;
    std::optional<QosClass> LastQos() const;

private:
    mutable std::mutex mutex_;
    std::optional<int> refusal_;
    std::vector<PowerSourceDescription> sources_;
    bool qosAccepted_ = true;
    std::size_t createCalls_ = 0;
    std::size_t releaseCalls_ = 0;
    std::uint32_t nextId_ = 1;
    std::set<std::uint32_t> live_;
    std::string lastName_;
    std::optional<QosClass> lastQos_;
};

}  // namespace vorlyn::platform
