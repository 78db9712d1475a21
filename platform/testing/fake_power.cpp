#include "platform/testing/fake_power.h"

namespace vorlyn::platform {

std::expected<std::uint32_t, int> FakePowerPlatform::CreateDisplaySleepAssertion(std::string_view name) {
    std::lock_guard lock(mutex_);
    ++createCalls_;
    lastName_ = name;
    if (refusal_) return std::unexpected(*refusal_);
    const std::uint32_t id = nextId_++;
    live_.insert(id);
    return id;
}

bool FakePowerPlatform::ReleaseAssertion(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    ++releaseCalls_;
    return live_.erase(id) == 1;
}

std::vector<PowerSourceDescription> FakePowerPlatform::PowerSources() {
    std::lock_guard lock(mutex_);
    return sources_;
}

bool FakePowerPlatform::SetCurrentThreadQos(QosClass qos) {
    std::lock_guard lock(mutex_);
    lastQos_ = qos;
    return qosAccepted_;
}

void FakePowerPlatform::RefuseAssertions(int errorCode) {
    std::lock_guard lock(mutex_);
    refusal_ = errorCode;
}

void FakePowerPlatform::GrantAssertions() {
    std::lock_guard lock(mutex_);
    refusal_.reset();
}

void FakePowerPlatform::SetPowerSources(std::vector<PowerSourceDescription> sources) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
}

void FakePowerPlatform::SetQosAccepted(bool accepted) {
    std::lock_guard lock(mutex_);
    qosAccepted_ = accepted;
}

std::size_t FakePowerPlatform::CreateCalls() const {
    std::lock_guard lock(mutex_);
    return createCalls_;
}

std::size_t FakePowerPlatform::ReleaseCalls() const {
    std::lock_guard lock(mutex_);
    return releaseCalls_;
}

std::set<std::uint32_t> FakePowerPlatform::LiveAssertions() const {
    std::lock_guard lock(mutex_);
    return live_;
}

std::string FakePowerPlatform::LastAssertionName() const {
    std::lock_guard lock(mutex_);
    return lastName_;
}

std::optional<QosClass> FakePowerPlatform::LastQos() const {
    std::lock_guard lock(mutex_);
    return lastQos_;
}

}  // namespace vorlyn::platform
