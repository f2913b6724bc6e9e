#pragma once

// The limits of the queue: the audio of the queued recordings, and the
// number of small items, of which the oldest make room for new ones.

#include "outbox/outbox_repo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace murmo::outbox::detail {

std::uint64_t audio_size(const std::filesystem::path& audio_dir, const std::string& id);
std::uint64_t queued_audio_bytes(const Json::array_t& items, const std::filesystem::path& audio_dir);

struct Limiter {
    const OutboxLimits& limits;
    double now;

    static bool counted(const Json& item);
    static std::optional<std::size_t> oldest_droppable(const Json::array_t& items);
    static Json* open_drop_record(Json::array_t& items);
    void drop(Json::array_t& items, std::size_t index) const;
    void enforce(Json::array_t& items) const;
};

} // namespace murmo::outbox::detail
