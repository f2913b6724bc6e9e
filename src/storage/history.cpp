#include "storage/history.h"

#include "platform/process.h"
#include "storage/file_io.h"
#include "storage/json_parse.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/text.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>

namespace murmo::storage {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = get_logger("storage.history");
    return logger;
}

std::string string_field(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    return (it != entry.end() && it->is_string()) ? it->get<std::string>() : std::string{};
}

// Local time, ISO 8601 without a zone; microseconds only when not zero.
std::string local_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out(text);
    if (micros != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        out += fraction;
    }
    return out;
}

double round2(double value) {
    if (!std::isfinite(value)) return 0.0;
    return std::round(value * 100.0) / 100.0;
}

} // namespace

TranscriptionHistory::TranscriptionHistory(std::optional<fs::path> file)
    : TranscriptionHistory([&] {
          HistoryOptions options;
          options.file = std::move(file);
          return options;
      }()) {}

TranscriptionHistory::TranscriptionHistory(HistoryOptions options)
    : _path(options.file ? *options.file : get_history_path()),
      _app_dir(options.app_dir ? options.app_dir : get_app_root_dir()),
      _crypto(options.crypto) {
    _migrate_legacy();
    std::lock_guard lock(_mutex);
    _load_locked();
}

void TranscriptionHistory::_migrate_legacy() {
    std::error_code ec;
    if (fs::exists(_path, ec)) return;
    try {
        std::vector<fs::path> candidates;
        fs::path same_name = _path;
        same_name.replace_extension(".json");
        candidates.push_back(same_name);
        candidates.push_back(fs::current_path() / "data" / "history.json");
        if (_app_dir) candidates.push_back(*_app_dir / "data" / "history.json");
        for (const auto& candidate : candidates) {
            if (!fs::exists(candidate, ec)) continue;
            if (_crypto.migrate_json_file(candidate, _path, Json::array())) {
                log()->info("History migrated to encrypted storage: {}", path_to_utf8(_path));
            }
            break;
        }
    } catch (const std::exception& e) {
        log()->warn("Could not migrate legacy history to encrypted storage\n{}", e.what());
    }
}

void TranscriptionHistory::_reset_locked() {
    _items.clear();
    _folded.clear();
    _pieces.clear();
}

void TranscriptionHistory::_push_locked(Entry entry) {
    _folded.push_back(_fold(entry));
    _pieces.emplace_back();
    _items.push_back(std::move(entry));
}

void TranscriptionHistory::_load_locked() {
    _reset_locked();
    _retry_load = false;
    std::error_code ec;
    if (!fs::exists(_path, ec)) return;
    try {
        const std::string text = _crypto.read_bytes(_path);
        auto data = parse_json(text);
        if (!data) throw LocalCryptoError("Invalid JSON in encrypted file: " + path_to_utf8(_path));
        if (!data->is_array()) {
            throw LocalCryptoError("History file does not hold a list: " + path_to_utf8(_path));
        }
        _items.reserve(data->size());
        _folded.reserve(data->size());
        _pieces.reserve(data->size());
        for (auto& entry : *data) _push_locked(std::move(entry));
        // The file was written as the pieces are, so its text is reused as
        // they are and the next save need not serialise what was loaded.
        if (const auto elements = split_array_elements(text); elements && elements->size() == _items.size()) {
            for (std::size_t i = 0; i < _items.size(); ++i) {
                _pieces[i].reserve((*elements)[i].size() + 2);
                _pieces[i].append("  ").append((*elements)[i]);
            }
        }
        log()->info("Loaded {} history items", _items.size());
    } catch (const LocalCryptoError& e) {
        log()->error("Could not load history\n{}", e.what());
        _reset_locked();
        if (e.key_unavailable()) {
            _retry_load = true;
        } else {
            _set_aside = true;
        }
    } catch (const std::exception& e) {
        log()->error("Could not load history\n{}", e.what());
        _reset_locked();
        _set_aside = true;
    }
}

// The key was unavailable when the file was loaded: load it now, keeping
// whatever was added in the meantime after the stored entries.
void TranscriptionHistory::_retry_load_locked() {
    if (!_retry_load) return;
    std::vector<Entry> added = std::move(_items);
    _load_locked();
    if (_retry_load) {  // still unavailable
        for (auto& entry : added) _push_locked(std::move(entry));
        return;
    }
    for (auto& entry : added) {
        entry["id"] = static_cast<std::int64_t>(_items.size() + 1);
        _push_locked(std::move(entry));
    }
}

TranscriptionHistory::Folded TranscriptionHistory::_fold(const Entry& entry) {
    return Folded{utf8_to_lower(string_field(entry, "original")), utf8_to_lower(string_field(entry, "corrected"))};
}

// The file is the list written with two-space indentation. Each entry's part
// of it is kept between saves, so a save after one change serialises one
// entry rather than the whole history; the result is byte for byte what
// dumping the whole list gives.
TranscriptionHistory::SaveJob TranscriptionHistory::_snapshot_locked() {
    if (_items.empty()) return SaveJob{++_generation, "[]", _retry_load};
    std::size_t total = 4;
    for (std::size_t i = 0; i < _items.size(); ++i) {
        std::string& piece = _pieces[i];
        if (piece.empty()) {
            const std::string dumped = LocalCrypto::dump_json(_items[i]);
            piece.reserve(dumped.size() + 16);
            piece.append("  ");
            for (const char c : dumped) {  // strings never hold a raw newline: every one is structure
                piece.push_back(c);
                if (c == '\n') piece.append("  ");
            }
        }
        total += piece.size() + 2;
    }
    std::string json;
    json.reserve(total);
    json.append("[\n");
    for (std::size_t i = 0; i < _pieces.size(); ++i) {
        if (i > 0) json.append(",\n");
        json.append(_pieces[i]);
    }
    json.append("\n]");
    return SaveJob{++_generation, std::move(json), _retry_load};
}

void TranscriptionHistory::_write(SaveJob job) {
    std::lock_guard lock(_save_mutex);
    if (job.generation <= _written_generation) return;  // a newer list is already on disk
    try {
        if (job.stored_unread) {
            throw LocalCryptoError("the stored history cannot be read yet; it is not overwritten", true);
        }
        const std::string payload = _crypto.encrypt_bytes(job.json);
        bool set_aside = false;
        {
            std::lock_guard state(_mutex);
            set_aside = _set_aside;
        }
        std::error_code ec;
        if (set_aside && fs::exists(_path, ec)) {
            fs::path aside = _path;
            aside += ".corrupt-" + std::to_string(unix_time_seconds());
            fs::rename(_path, aside);  // throws: then nothing is overwritten
            log()->warn("Unreadable history file kept as {}", path_to_utf8(aside));
        }
        {
            std::lock_guard state(_mutex);
            _set_aside = false;
        }
        LocalCrypto::write_payload(_path, payload);
        _written_generation = job.generation;
        _unsaved = false;
    } catch (const std::exception& e) {
        log()->error("Could not save history\n{}", e.what());
        _unsaved = true;
        if (_on_save_failure) {
            try {
                _on_save_failure(e.what());
            } catch (...) {
                // Telling someone is best effort.
            }
        }
    }
}

void TranscriptionHistory::set_save_failure_handler(std::function<void(const std::string& error)> handler) {
    std::lock_guard lock(_save_mutex);
    _on_save_failure = std::move(handler);
}

bool TranscriptionHistory::has_unsaved_changes() const { return _unsaved.load(); }

bool TranscriptionHistory::flush() {
    if (!_unsaved) return true;
    SaveJob job;
    {
        std::lock_guard lock(_mutex);
        _retry_load_locked();
        job = _snapshot_locked();
    }
    _write(std::move(job));
    return !_unsaved;
}

TranscriptionHistory::Entry TranscriptionHistory::add(const std::string& original,
                                                       const std::optional<std::string>& corrected,
                                                       double duration_seconds,
                                                       const std::optional<std::string>& transcription_id) {
    Entry entry;
    SaveJob job;
    {
        std::lock_guard lock(_mutex);
        _retry_load_locked();
        entry["id"] = static_cast<std::int64_t>(_items.size() + 1);
        entry["timestamp"] = local_timestamp();
        entry["original"] = original;
        entry["corrected"] = corrected ? Json(*corrected) : Json(nullptr);
        entry["duration_seconds"] = round2(duration_seconds);
        if (transcription_id) {
            const std::string id = trim(*transcription_id);
            if (!id.empty()) entry["transcription_id"] = id;
        }
        _push_locked(entry);
        job = _snapshot_locked();
    }
    _write(std::move(job));
    return entry;
}

bool TranscriptionHistory::update_corrected_by_transcription_id(const std::string& transcription_id,
                                                                const std::string& corrected) {
    const std::string id = trim(transcription_id);
    if (id.empty()) return false;
    SaveJob job;
    {
        std::lock_guard lock(_mutex);
        _retry_load_locked();
        auto found = _items.end();
        for (auto it = _items.end(); it != _items.begin();) {
            --it;
            if (trim(string_field(*it, "transcription_id")) == id) {
                found = it;
                break;
            }
        }
        if (found == _items.end()) return false;
        const std::string text = trim(corrected);
        if (!text.empty()) {
            (*found)["corrected"] = text;
            const auto index = static_cast<std::size_t>(found - _items.begin());
            _folded[index] = _fold(*found);
            _pieces[index].clear();
        }
        job = _snapshot_locked();
    }
    _write(std::move(job));
    return true;
}

std::vector<TranscriptionHistory::Entry> TranscriptionHistory::get_all(std::size_t limit) const {
    std::lock_guard lock(_mutex);
    std::vector<Entry> out;
    const std::size_t n = std::min(limit, _items.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(_items[_items.size() - 1 - i]);
    return out;
}

std::optional<TranscriptionHistory::Entry> TranscriptionHistory::get_by_id(std::int64_t entry_id) const {
    std::lock_guard lock(_mutex);
    for (const auto& entry : _items) {
        const auto it = entry.find("id");
        if (it != entry.end() && it->is_number_integer() && it->get<std::int64_t>() == entry_id) return entry;
    }
    return std::nullopt;
}

std::vector<TranscriptionHistory::Entry> TranscriptionHistory::search(const std::string& query) const {
    const std::string needle = utf8_to_lower(query);
    std::lock_guard lock(_mutex);
    std::vector<Entry> out;
    for (std::size_t i = _items.size(); i-- > 0;) {
        const Folded& f = _folded[i];
        if (needle.empty() || f.original.find(needle) != std::string::npos ||
            f.corrected.find(needle) != std::string::npos) {
            out.push_back(_items[i]);
        }
    }
    return out;
}

void TranscriptionHistory::clear() {
    SaveJob job;
    {
        std::lock_guard lock(_mutex);
        _retry_load = false;  // what was stored is being cleared anyway
        _reset_locked();
        job = _snapshot_locked();
    }
    _write(std::move(job));
    log()->info("History cleared");
}

std::vector<TranscriptionHistory::Entry> TranscriptionHistory::entries() const {
    std::lock_guard lock(_mutex);
    return _items;
}

std::size_t TranscriptionHistory::size() const {
    std::lock_guard lock(_mutex);
    return _items.size();
}

std::string TranscriptionHistory::get_text(const Entry& entry) {
    std::string corrected = string_field(entry, "corrected");
    if (!corrected.empty()) return corrected;
    return string_field(entry, "original");
}

} // namespace murmo::storage
