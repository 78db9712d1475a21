#pragma once

// The viewer's support-chat history on disk: one encrypted, authenticated file per conversation key in the
// private folder "ChatHistory" of the application-support folder, under a 64-byte key kept in the user's
// secret store. Every failure leaves chat working without history; chat text is never logged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calls/supportchat/chat_line.h"

namespace vorlyn::supportchat::history {

// The secret-store item of the history key.
inline constexpr std::string_view kKeyService = "VorlYN Chat History";
inline constexpr std::string_view kKeyAccount = "history-key";
// What the store keeps of a conversation.
inline constexpr std::uint64_t kRetentionMs = 90ull * 24 * 60 * 60 * 1000;
inline constexpr std::size_t kMaxStoredLines = 2000;

// The user's setting; on when never set.
bool Enabled();
void SetEnabled(bool enabled);

// The stored lines of a conversation, oldest first and pruned; empty when there are none or they cannot be
// read. When the history key cannot be had (the store is locked, fails or holds something unusable), history
// stays off for this conversation, so that no save replaces what could not be read, until a later Load gets
// the key.
std::vector<Line> Load(const std::string& key);
// Replaces the stored conversation with the pruned `lines`. Nothing is written while the conversation's
// history is off or without a key; failed writes are silent.
void Save(const std::string& key, std::span<const Line> lines);
// Deletes the stored conversation; errors are ignored.
void Erase(const std::string& key);

// Drops dividers and lines older than the retention, then keeps the newest kMaxStoredLines, in order.
std::vector<Line> Prune(std::span<const Line> lines, std::uint64_t nowMs);

// The folder of the history files (created 0700 by the store, not here) and a conversation's file name: the
// first 16 bytes of the SHA-256 of the key's UTF-8 bytes in lower-case hex, then ".chat".
std::optional<std::filesystem::path> HistoryFolder();
std::string FileName(const std::string& key);

}  // namespace vorlyn::supportchat::history
