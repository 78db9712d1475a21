#include "directory/address_book.h"

#include <algorithm>
#include <tuple>

#include "foundation/logger.h"

namespace vorlyn {

namespace {

bool SameTarget(const AddressBook::Entry& entry, std::string_view target, const std::string& cleaned) {
    return entry.deviceId == target || (!cleaned.empty() && AddressBook::CleanTarget(entry.deviceId) == cleaned);
}

}  // namespace

AddressBook& AddressBook::Instance() {
    static auto* book = new AddressBook;
    return *book;
}

std::string AddressBook::CleanTarget(std::string_view target) {
    std::string cleaned;
    cleaned.reserve(target.size());
    for (const char c : target) {
        if (c != ' ' && c != '-' && c != '\t') cleaned += c;
    }
    return cleaned;
}

void AddressBook::Load() {}

std::vector<AddressBook::Entry> AddressBook::Snapshot() const {
    std::vector<Entry> copy;
    {
        MutexLock lock(mutex_);
        copy = entries_;
    }
    std::stable_sort(copy.begin(), copy.end(), [](const Entry& a, const Entry& b) {
        return std::make_tuple(!a.favourite, ~a.lastConnected, std::string_view(a.alias)) <
               std::make_tuple(!b.favourite, ~b.lastConnected, std::string_view(b.alias));
    });
    return copy;
}

std::string AddressBook::AliasFor(std::string_view target) const {
    const std::string cleaned = CleanTarget(target);
    MutexLock lock(mutex_);
    for (const Entry& entry : entries_) {
        if (SameTarget(entry, target, cleaned)) return entry.alias;
    }
    return {};
}

bool AddressBook::Save(std::string_view target, std::string_view name, std::string_view detail) {
    if (target.empty()) return false;
    const std::string cleaned = CleanTarget(target);
    MutexLock lock(mutex_);
    for (Entry& entry : entries_) {
        if (!SameTarget(entry, target, cleaned)) continue;
        entry.alias = std::string(name);
        entry.detail = std::string(detail);
        return true;
    }
    entries_.push_back(Entry{std::string(target), std::string(name), std::string(detail), false, 0});
    return true;
}

bool AddressBook::Remove(std::string_view target) {
    const std::string cleaned = CleanTarget(target);
    {
        MutexLock lock(mutex_);
        if (std::erase_if(entries_, [&](const Entry& entry) { return SameTarget(entry, target, cleaned); }) == 0) {
            return false;
        }
    }
    common::Logger::GetCoreLogger()->info("[DEVICES] Removed '{}'.", target);
    return true;
}

void AddressBook::TouchConnected(std::string_view target, std::uint64_t unixSeconds) {
    const std::string cleaned = CleanTarget(target);
    MutexLock lock(mutex_);
    for (Entry& entry : entries_) {
        if (SameTarget(entry, target, cleaned)) entry.lastConnected = unixSeconds;
    }
}

}  // namespace vorlyn
